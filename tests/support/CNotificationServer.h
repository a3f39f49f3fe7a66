#pragma once

#include <string>
#include <vector>

#include <giomm/dbusconnection.h>
#include <glibmm/variant.h>
#include <sys/types.h>

#include "CTempDir.h"

/// A desktop notification server of the test's own: python-dbusmock's notification_daemon
/// template on a session bus started for it, never the machine's. It records every call, which
/// the test reads back through the mock's own interface.
class CNotificationServer {
public:
    CNotificationServer() = default;
    ~CNotificationServer();
    CNotificationServer(const CNotificationServer&) = delete;
    CNotificationServer& operator=(const CNotificationServer&) = delete;

    /// Starts the bus and the server and waits until the server owns its name. False with `why`:
    /// `missing` when this machine lacks dbus-daemon or python3-dbusmock (a test then skips).
    bool Start(std::string& why, bool& missing);
    void Stop();

    /// For DBUS_SESSION_BUS_ADDRESS of the program under test.
    const std::string& Address() const { return m_sAddress; }

    /// One call the server received: its method and arguments.
    struct SCall {
        std::string method;
        std::vector<Glib::VariantBase> args;
    };
    /// The calls since the start or the last ClearCalls, oldest first.
    std::vector<SCall> Calls() const;
    void ClearCalls();

    /// The server's output so far, for failure messages.
    std::string Log() const;

private:
    Glib::VariantContainerBase _CallMock(const char* method, const Glib::VariantContainerBase& args) const;

    CTempDir m_Dir{"keyslate-notify"};
    std::string m_sAddress;
    pid_t m_Bus = -1;
    pid_t m_Server = -1;
    Glib::RefPtr<Gio::DBus::Connection> m_pBus;
};
