#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gtkmm/widget.h>

class CDataControlClipboard;

/// The desktop's clipboard as a window behind others can set it. On X11 the window's own display
/// serves. On Wayland only the focused program may set the clipboard, so the text goes, in this
/// order: through a data-control protocol where the compositor offers one (KDE Plasma, sway);
/// through Xwayland as an X11 clipboard owner, which GNOME hands to Wayland programs whatever has
/// the focus; or, with neither, through the window's own clipboard, which the compositor takes
/// back unless the window is in front. Either way the text is reported held only when the desktop
/// still holds it after a short settle time. GUI thread only; one text at a time.
class CDesktopClipboard {
public:
    /// `why` says what the desktop did instead, for the debug log.
    using Done = std::function<void(bool held, const std::string& why)>;
    /// A compositor that refuses a text does so within tens of milliseconds.
    static constexpr std::chrono::milliseconds kSettle{150};

    explicit CDesktopClipboard(Gtk::Widget& window);
    ~CDesktopClipboard();
    CDesktopClipboard(const CDesktopClipboard&) = delete;
    CDesktopClipboard& operator=(const CDesktopClipboard&) = delete;

    /// Puts `text` on the clipboard; `done` runs once the settle time has passed (at once when the
    /// text could not even be offered). The mechanism is chosen at the first call.
    void Set(const Glib::ustring& text, Done done);
    /// Empties the clipboard when it still holds the last text set here and no text is settling:
    /// after a card that failed, a paste must not give the previous card's key. A text copied
    /// since in another program is left alone.
    void Withdraw();
    /// The mechanism in use; empty before the first Set.
    const std::string& Mechanism() const { return m_sMechanism; }

private:
    void _Choose();
    bool _Holds(std::string& why) const;

    Gtk::Widget& m_Window;
    bool m_fChosen = false;
    std::string m_sMechanism;
    std::unique_ptr<CDataControlClipboard> m_pDataControl;
    // Kept open: the X server asks the owner for the text whenever a program pastes.
    Glib::RefPtr<Gdk::Display> m_pX11;
    Glib::RefPtr<Gdk::Clipboard> m_pGdk;
    std::chrono::steady_clock::time_point m_tSet{};
    std::string m_sGdkLost;
    sigc::connection m_GdkChanged;
    sigc::connection m_Settle;
};
