#pragma once

#include <map>
#include <string>
#include <vector>

#include <giomm/dbusconnection.h>
#include <sys/types.h>

#include "CTempDir.h"

/// A desktop of the test's own, run headless: Debian's GNOME compositor (mutter, with Xwayland or
/// without), or sway, on a runtime folder and a session bus of its own, so that a test sees what an
/// operator sees on that desktop. Nothing reaches the machine's own buses or displays.
class CDesktopSession {
public:
    enum class EKind {
        Mutter,      ///< GNOME's compositor with Xwayland: no data-control
        MutterNoX11, ///< the same without Xwayland: only the focused program may set the clipboard
        Sway,        ///< wlroots: data-control
    };
    /// The kind a test program asks for by name ("mutter", "mutter-no-x11", "sway").
    static bool KindByName(const std::string& name, EKind& kind);

    explicit CDesktopSession(EKind kind);
    ~CDesktopSession();
    CDesktopSession(const CDesktopSession&) = delete;
    CDesktopSession& operator=(const CDesktopSession&) = delete;

    /// Starts the bus and the compositor and waits until clients can connect. False with `why`:
    /// `missing` when this machine lacks the compositor (a test then skips), else it failed.
    bool Start(std::string& why, bool& missing);
    void Stop();

    /// What a client of this desktop needs in its environment.
    const std::map<std::string, std::string>& ClientEnv() const { return m_Env; }
    /// Makes this process a client of the desktop: its variables set, GDK_BACKEND and what could
    /// reach the machine's own desktop removed. Before GTK starts.
    void EnterProcess() const;

    /// GNOME's seat has no keyboard, and without one no window ever gets the focus: this makes a
    /// virtual one through mutter's remote-desktop API and presses a key, after which each window
    /// that maps is focused. False with `why` on another desktop or failure.
    bool AttachKeyboard(std::string& why);

    /// The compositor's output so far, for failure messages.
    std::string Log() const;

    /// Starts `argv` (argv[0] looked up in PATH) with the client environment plus `extra`, its
    /// standard input and output on pipes returned in `in` and `out`; -1 on failure.
    pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra, int& in,
                int& out) const;

private:
    pid_t _Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& logFile, bool asNobody) const;
    bool _WaitForSocket(std::string& socketName, int timeoutMs) const;
    bool _FindXwayland(int timeoutMs);

    EKind m_Kind;
    CTempDir m_Dir{"keyslate-desktop"};
    std::string m_Runtime;
    std::map<std::string, std::string> m_Env;
    pid_t m_Bus = -1;
    pid_t m_Compositor = -1;
    std::string m_Log;
    Glib::RefPtr<Gio::DBus::Connection> m_pBus;
};
