#pragma once

#include <optional>
#include <string>

#include "output/KeyboardNames.h"

typedef struct _GSettings GSettings;
typedef struct _GMainContext GMainContext;
typedef struct _GDBusConnection GDBusConnection;

/// GNOME's input sources (org.gnome.desktop.input-sources): the first XKB source of
/// "mru-sources", else of "sources", with "xkb-options". Sources of input methods (ibus) are
/// passed over, as their keyboard layout is not stored there. One thread only.
class CGnomeInputSources {
public:
    CGnomeInputSources() = default;
    ~CGnomeInputSources();
    CGnomeInputSources(const CGnomeInputSources&) = delete;
    CGnomeInputSources& operator=(const CGnomeInputSources&) = delete;

    /// Empty when the schema is not installed or no XKB source is listed.
    std::optional<SXkbNames> Read();

private:
    GSettings* m_pSettings = nullptr;
    // Change notices of the settings object land here instead of on the GUI thread's loop.
    GMainContext* m_pContext = nullptr;
    bool m_fTried = false;
};

/// KDE's layouts: the list from kxkbrc in `configHome`, the current one from the keyboard
/// daemon's org.kde.keyboard /Layouts getLayout on the session bus. One thread only.
class CKdeLayouts {
public:
    CKdeLayouts() = default;
    ~CKdeLayouts();
    CKdeLayouts(const CKdeLayouts&) = delete;
    CKdeLayouts& operator=(const CKdeLayouts&) = delete;

    /// `busAddress` empty: the session bus of the environment. Empty when kxkbrc lists no layout;
    /// group 0 when the daemon does not answer.
    std::optional<SXkbNames> Read(const std::string& configHome, const std::string& busAddress);

private:
    std::optional<unsigned> _CurrentLayout(const std::string& busAddress);

    GDBusConnection* m_pBus = nullptr;
    std::string m_sBusAddress;
};
