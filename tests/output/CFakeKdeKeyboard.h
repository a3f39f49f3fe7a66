#pragma once

#include <atomic>
#include <string>
#include <thread>

typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

/// A session bus of the test's own (dbus-daemon) with KDE's keyboard daemon on it, as far as
/// telling the current layout goes: org.kde.keyboard /Layouts org.kde.KeyboardLayouts.getLayout.
class CFakeKdeKeyboard {
public:
    /// Starts the bus and the service; Address() is empty when dbus-daemon cannot be started.
    explicit CFakeKdeKeyboard(unsigned current);
    ~CFakeKdeKeyboard();
    CFakeKdeKeyboard(const CFakeKdeKeyboard&) = delete;
    CFakeKdeKeyboard& operator=(const CFakeKdeKeyboard&) = delete;

    const std::string& Address() const { return m_sAddress; }

private:
    void _Serve();

    std::atomic<unsigned> m_nCurrent;
    int m_nDaemonPid = -1;
    std::string m_sAddress;
    std::thread m_Thread;
    GMainLoop* m_pLoop = nullptr;
    std::atomic<bool> m_fReady{false};
    std::atomic<bool> m_fStop{false};
};
