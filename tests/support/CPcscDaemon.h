#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/CFileHandle.h"

/// A pcscd of the test's own with vpcd readers, in private network and mount namespaces, listening
/// on the process's own socket. Each friendly name gives one vpcd entry with two readers,
/// "<name> 00 00" and "<name> 00 01"; no names give a daemon without readers.
///
/// pcsc-lite's client reads PCSCLITE_CSOCK_NAME once per process, at its first context, so every
/// daemon of a test program listens on the same path, SocketPath(), and ClientSetup() must run
/// before the program's first PC/SC call. Daemons therefore run one after another, not side by side.
///
/// A card is anything that connects to vpcd inside the daemon's namespace: a socket from
/// ConnectCardSocket() (then CVirtualCard, or any other responder, serves it), or a program
/// started with SpawnInNamespace() (or nsenter --net=NetNamespacePath()) that connects to
/// 127.0.0.1:VpcdPort(entry, slot) itself.
class CPcscDaemon {
public:
    explicit CPcscDaemon(std::vector<std::string> friendlyNames);
    ~CPcscDaemon();
    CPcscDaemon(const CPcscDaemon&) = delete;
    CPcscDaemon& operator=(const CPcscDaemon&) = delete;

    /// Exports PCSCLITE_CSOCK_NAME=SocketPath() for this process; idempotent.
    static void ClientSetup();
    /// The daemon socket of this process, in a temporary folder removed at exit.
    static const std::string& SocketPath();
    /// The TCP port vpcd listens on for `slot` (0 or 1) of friendly-name entry `entry`.
    static int VpcdPort(int entry, int slot);

    enum Outcome {
        Started,
        Unavailable, ///< this machine lacks a package or the right to create namespaces: skip
        Failed,      ///< the daemon did not come up
    };
    /// Starts the daemon and waits until it accepts clients; otherwise `why` says what went wrong.
    /// Stopped, it can be started again on the same socket.
    Outcome Start(std::string& why);
    /// Terminates the daemon and waits for it (killing it if it lingers).
    void Stop();
    bool IsRunning() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    /// The daemon's output (it runs at info level), for failure messages.
    std::string Log() const;

    /// A TCP connection to vpcd's listener made inside the daemon's namespace: connecting inserts a
    /// card, closing removes it. Invalid (with errno set) on failure.
    CFileHandle ConnectCardSocket(int entry = 0, int slot = 0) const;
    /// "/proc/<pid>/ns/net" of the running daemon, for nsenter --net=.
    std::string NetNamespacePath() const;
    /// Starts `argv` (a program looked up in PATH) inside the daemon's network namespace; the caller
    /// waits for the returned pid. -1 on failure.
    pid_t SpawnInNamespace(const std::vector<std::string>& argv) const;

private:
    Outcome _WaitReady(std::string& why);

    std::vector<std::string> m_Names;
    std::string m_Dir;
    pid_t m_Pid = -1;
    std::size_t m_LogStart = 0; // where the current run's output begins
    CFileHandle m_NetNs;
};
