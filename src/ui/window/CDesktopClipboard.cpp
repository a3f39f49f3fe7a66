/*
 * Chooses, at the first Set, one way to put text on the desktop clipboard, then reports after a
 * fixed settle delay whether the desktop still holds the text. _Choose uses the window's display
 * clipboard off Wayland. On Wayland it tries a data-control connection, then a separately opened
 * X11 display, and last the window's own Wayland clipboard. Set offers the text and arms a single
 * timeout; a newer Set disconnects the pending one, so the earlier callback never runs. _Holds
 * checks ownership in the same way for that timeout and for Withdraw.
 */
#include "ui/window/CDesktopClipboard.h"

#include <gdk/wayland/gdkwayland.h>
#include <gdkmm/displaymanager.h>
#include <glibmm/main.h>

#include "core/CDebugLog.h"
#include "output/CDataControlClipboard.h"

namespace {

constexpr const char* kDesktopClipboardLog = "clipboard";

// Whole milliseconds, truncated by duration_cast: 149.9 ms gives 149.
long _MsSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

void _Log(LogLevel level, const std::string& text)
{
    if (g_Debug.IsLoggable(level))
        g_Debug.LogMsg(level, kDesktopClipboardLog, text.c_str());
}

} // namespace

CDesktopClipboard::CDesktopClipboard(Gtk::Widget& window) : m_Window(window)
{
}

CDesktopClipboard::~CDesktopClipboard()
{
    // Both handlers capture this; disconnecting them keeps a pending timeout or clipboard change
    // from running on a destroyed object.
    m_Settle.disconnect();
    m_GdkChanged.disconnect();
    // GDK keeps every display it opened until it is closed, and this one is the window's alone.
    if (m_pX11)
        m_pX11->close();
}

void CDesktopClipboard::_Choose()
{
    m_fChosen = true;
    const Glib::RefPtr<Gdk::Display> display = m_Window.get_display();
    if (!GDK_IS_WAYLAND_DISPLAY(display->gobj())) {
        m_pGdk = display->get_clipboard();
        m_sMechanism = "the window's clipboard on " + display->get_name();
        _Log(LOG_INFO, "using " + m_sMechanism);
        return;
    }
    std::string why;
    m_pDataControl = CDataControlClipboard::Connect(display->get_name(), why);
    if (m_pDataControl) {
        m_sMechanism = m_pDataControl->ProtocolName();
        _Log(LOG_INFO, "using " + m_sMechanism);
        return;
    }
    _Log(LOG_INFO, "no data-control: " + why);
    const char* x11 = g_getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    if (x11 != nullptr && *x11 != '\0') {
        // GDK_BACKEND, when the user set it, may rule X11 out: then the window's own clipboard serves.
        m_pX11 = Gdk::DisplayManager::get()->open_display(x11);
        if (m_pX11) {
            m_pGdk = m_pX11->get_clipboard();
            m_sMechanism = std::string("the X11 clipboard of ") + x11;
            _Log(LOG_INFO, "using " + m_sMechanism);
            return;
        }
        _Log(LOG_WARNING, std::string("cannot open the X11 display ") + x11);
    } else {
        _Log(LOG_INFO, "no X11 display: DISPLAY is not set");
    }
    // Reached when there is no data-control and no X11 display could be used.
    m_pGdk = display->get_clipboard();
    m_sMechanism = "the window's Wayland clipboard";
    _Log(LOG_INFO, "using " + m_sMechanism + ", which works only while the window is in front");
}

void CDesktopClipboard::Set(const Glib::ustring& text, Done done)
{
    if (!m_fChosen)
        _Choose();
    m_Settle.disconnect();
    if (m_pDataControl) {
        std::string why;
        if (!m_pDataControl->Take(text, why)) {
            _Log(LOG_ERROR, m_sMechanism + ": " + why);
            done(false, why);
            return;
        }
    } else {
        // Only one change handler at a time, so an older text's handler cannot fill m_sGdkLost for
        // this one.
        m_GdkChanged.disconnect();
        m_pGdk->set_text(text);
        m_tSet = std::chrono::steady_clock::now();
        m_sGdkLost.clear();
        // The moment the desktop took it back tells a refusal from a later copy in another program.
        m_GdkChanged = m_pGdk->signal_changed().connect([this] {
            // Only the first loss is recorded, with its delay, for example "after 40 ms".
            if (!m_pGdk->is_local() && m_sGdkLost.empty())
                m_sGdkLost = "the desktop took it back after " + std::to_string(_MsSince(m_tSet)) + " ms";
        });
    }
    m_Settle = Glib::signal_timeout().connect(
        [this, done = std::move(done)] {
            std::string why;
            const bool held = _Holds(why);
            if (!held)
                _Log(LOG_ERROR, m_sMechanism + ": " + why);
            // `done` may set the next text at once, which must not end this source under its own feet.
            m_Settle = sigc::connection();
            const Done finish = done;
            finish(held, why);
            // Returning false makes the timeout run once.
            return false;
        },
        static_cast<unsigned>(kSettle.count()));
}

void CDesktopClipboard::Withdraw()
{
    std::string why;
    if (!m_fChosen || m_Settle.connected() || !_Holds(why))
        return;
    // Emptying goes through the same settle check; a failure there is only logged.
    Set("", [](bool held, const std::string& reason) {
        if (!held)
            _Log(LOG_WARNING, "the previous key could not be taken off the clipboard: " + reason);
    });
}

bool CDesktopClipboard::_Holds(std::string& why) const
{
    if (m_pDataControl)
        return m_pDataControl->Holds(why);
    if (m_pGdk->is_local())
        return true;
    // With no recorded loss, the desktop never took the text at all.
    why = m_sGdkLost.empty() ? "the desktop did not take it" : m_sGdkLost;
    return false;
}
