#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CFileHandle.h"

/// A network namespace of the test's own, without a name: only its descriptor (and whatever runs
/// or is bound inside) keeps it alive, so a test that fails or crashes leaves nothing behind.
/// Nothing here ever touches the namespace the test program started in: every link and address is
/// made inside namespaces made here, and a namespace that turns out to be the caller's own is
/// refused.
class CNetns {
public:
    /// Check Ok(); Why() says what was missing (rights, the `ip` program).
    CNetns();
    bool Ok() const { return m_Fd.get() >= 0; }
    const std::string& Why() const { return m_Why; }

    /// A path to the namespace that other programs accept ("/proc/PID/fd/N").
    std::string Path() const;
    /// Runs `ip ARGS...` inside; false with its output in `why`.
    bool Ip(const std::vector<std::string>& args, std::string& why) const;
    /// Runs `fn` on a thread of its own that entered the namespace, and waits for it. Sockets and
    /// threads that `fn` creates belong to the namespace; exceptions pass to the caller.
    void RunInside(const std::function<void()>& fn) const;
    /// Runs `fn` on the calling thread, moved into the namespace and back afterwards: for work
    /// that must stay on its thread, such as a window that starts its workers as it is built.
    void RunOnThisThread(const std::function<void()>& fn) const;
    /// A veth pair inside with `address`/24 on one end and nothing on the other, both up: what is
    /// sent to another address of that network finds nobody (no answer, not even a refusal).
    bool AddSilentLink(const std::string& address, std::string& why) const;
    /// Waits until interface `name` has its carrier (both ends of a veth pair up).
    bool WaitRunning(const std::string& name, int timeoutMs) const;
    /// Starts `argv` (argv[0] a path) inside with standard input and output on the returned pipes;
    /// -1 on failure.
    pid_t Spawn(const std::vector<std::string>& argv, CFileHandle& in, CFileHandle& out) const;

private:
    CFileHandle m_Fd;
    std::string m_Why;
};

/// The host KeySlate runs on and the converters' hosts, each a namespace of its own, joined by
/// veth pairs with /24 networks. Addresses should come from 198.51.100.0/24 and 203.0.113.0/24.
class CNetnsLab {
public:
    /// False (with `why`) when this machine cannot make namespaces: the test skips.
    bool Create(std::string& why);
    /// A converter host linked to KeySlate's host: `hostAddress` on the host's end of a new veth
    /// pair, `peerAddress` on the peer's; both ends up. Returns the peer's index, or -1 with `why`.
    int AddPeer(const std::string& hostAddress, const std::string& peerAddress, std::string& why);

    CNetns& Host() { return *m_Host; }
    CNetns& Peer(int index) { return *m_Peers.at(static_cast<std::size_t>(index)); }

private:
    std::unique_ptr<CNetns> m_Host;
    std::vector<std::unique_ptr<CNetns>> m_Peers;
};
