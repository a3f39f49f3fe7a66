#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <glibmm/main.h>
#include <glibmm/ustring.h>
#include <sigc++/connection.h>

struct SDataControlProtocol;
struct wl_display;
struct wl_proxy;
struct wl_registry;

/// The clipboard of a Wayland compositor that offers a data-control protocol (ext-data-control-v1
/// or wlr-data-control-unstable-v1: KDE Plasma, sway and other wlroots desktops). Such a client may
/// set the selection whether or not one of its windows has the keyboard focus, as clipboard
/// managers do. It keeps a connection of its own to the compositor, served by the GLib main loop;
/// GUI thread only.
class CDataControlClipboard {
public:
    /// Connects to the compositor `displayName` (empty: $WAYLAND_DISPLAY). Null, with `why`, when
    /// it cannot be reached or offers no data-control protocol.
    static std::unique_ptr<CDataControlClipboard> Connect(const std::string& displayName, std::string& why);
    ~CDataControlClipboard();
    CDataControlClipboard(const CDataControlClipboard&) = delete;
    CDataControlClipboard& operator=(const CDataControlClipboard&) = delete;

    /// "ext-data-control-v1" or "wlr-data-control-unstable-v1".
    std::string ProtocolName() const;
    /// Makes `text` the selection; served to every program that asks until another takes the
    /// selection. False, with `why`, when the compositor could not be asked.
    bool Take(const Glib::ustring& text, std::string& why);
    /// Whether the selection is still the last text taken; otherwise `why` says what happened.
    bool Holds(std::string& why) const;

private:
    CDataControlClipboard() = default;
    bool _Setup(const std::string& displayName, std::string& why);
    bool _Flush(std::string& why);
    bool _OnIo(Glib::IOCondition condition);
    void _Broken(const std::string& why);
    void _DestroySource();

    // libwayland's listeners.
    static void _OnGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void _OnGlobalRemove(void* self, wl_registry* registry, uint32_t name);
    static void _OnDataOffer(void* self, wl_proxy* device, wl_proxy* offer);
    static void _OnSelection(void* self, wl_proxy* device, wl_proxy* offer);
    static void _OnFinished(void* self, wl_proxy* device);
    static void _OnSend(void* self, wl_proxy* source, const char* mimeType, int32_t fd);
    static void _OnCancelled(void* self, wl_proxy* source);

    wl_display* m_pDisplay = nullptr;
    wl_registry* m_pRegistry = nullptr;
    const SDataControlProtocol* m_pProtocol = nullptr;
    uint32_t m_nManagerName = 0;
    uint32_t m_nSeatName = 0;
    wl_proxy* m_pManager = nullptr;
    wl_proxy* m_pSeat = nullptr;
    wl_proxy* m_pDevice = nullptr;
    wl_proxy* m_pSource = nullptr; ///< the selection taken last; null once cancelled
    std::string m_sText;
    std::chrono::steady_clock::time_point m_tTaken{};
    std::string m_sLost; ///< why the last text is no longer the selection
    std::string m_sBroken; ///< why the connection can no longer be used
    sigc::connection m_Watch;
};
