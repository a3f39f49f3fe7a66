/*
 * Creates throwaway network namespaces for tests and runs work inside them. CNetns makes a
 * namespace on a short-lived thread and keeps only a descriptor to it. It enters the namespace in
 * one of two ways: a forked child calls setns before exec (for the ip program and Spawn), or a
 * thread is moved in with setns (RunInside, RunOnThisThread). CNetnsLab holds one host namespace
 * and a list of peers, and Create must succeed before AddPeer. AddPeer uses the host to make a
 * veth pair, sends the other end into the new peer, and waits until both ends are running.
 */
#include "CNetnsLab.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace {

const std::string& IpProgram()
{
    // Searched once and cached in a function-local static; an empty result means none of the four
    // paths is executable, which the constructor reports as a missing program.
    static const std::string path = [] {
        for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(p, X_OK) == 0)
                return std::string(p);
        return std::string();
    }();
    return path;
}

// Two handles name the same namespace when inode and device match; a failed fstat or stat counts
// as different.
bool SameNamespace(int fd, const char* path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// The argument vector is made before the fork: a child of a program with threads may only make
// async-signal-safe calls until it execs.
std::vector<char*> Argv(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The pointers borrow from argv's strings, so argv must outlive the result and the exec using
    // it; execv wants a null-terminated array.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Runs only in the forked child; exit status 126 means setns failed and 127 that execv failed. The
// pipes are close-on-exec, but dup2 copies are not, so only stdin and stdout/stderr survive exec.
// A negative in or out leaves that stream inherited.
[[noreturn]] void ExecInside(int ns, char* const* argv, int in, int out)
{
    if (::setns(ns, CLONE_NEWNET) != 0)
        ::_exit(126);
    if (in >= 0)
        ::dup2(in, STDIN_FILENO);
    if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
    }
    ::execv(argv[0], argv);
    ::_exit(127);
}

} // namespace

CNetns::CNetns()
{
    if (IpProgram().empty()) {
        m_Why = "the ip program (iproute2) is missing";
        return;
    }
    // A thread of its own leaves the namespace behind when it ends; only the descriptor stays.
    int fd = -1;
    // fd and error are written only by the thread and read after join, so no locking is needed.
    int error = 0;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            error = errno;
    }).join();
    if (fd < 0) {
        m_Why = std::string("cannot create a network namespace (needs root or CAP_SYS_ADMIN): ") + std::strerror(error);
        return;
    }
    CFileHandle ns(fd);
    // Compared with the calling thread's own namespace; on a match the descriptor is dropped
    // unstored, so Ok() stays false.
    if (SameNamespace(ns.get(), "/proc/thread-self/ns/net")) {
        m_Why = "refusing a namespace that is the test program's own";
        return;
    }
    // Stored before Ip, which refuses to run without it, and closed again on failure so Ok()
    // reports false.
    m_Fd = std::move(ns);
    std::string why;
    if (!Ip({"link", "set", "lo", "up"}, why)) {
        m_Fd.close();
        m_Why = "cannot set lo up in a new namespace: " + why;
    }
}

std::string CNetns::Path() const
{
    // Goes through this process's descriptor table, so the path is valid only while this process
    // lives and m_Fd stays open.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_Fd.get());
}

bool CNetns::Ip(const std::vector<std::string>& args, std::string& why) const
{
    int out[2];
    if (m_Fd.get() < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        why = "no namespace";
        return false;
    }
    std::vector<std::string> argv{IpProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<char*> execArgs = Argv(argv);
    // If fork fails, the child branch is skipped, the read below sees end of file at once, and the
    // call fails with empty output.
    const pid_t pid = ::fork();
    if (pid == 0)
        ExecInside(m_Fd.get(), execArgs.data(), -1, out[1]);
    ::close(out[1]);
    // Reading ends at end of file, which needs the parent's write end closed just above; EINTR
    // retries.
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    if (pid > 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // Only a normal exit with status 0 succeeds, so a signal, 126 or 127 all fail.
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // For example "ip link set lo up: " followed by ip's combined stdout and stderr.
    why = "ip";
    for (const std::string& a : args)
        why += " " + a;
    why += ": " + text;
    return false;
}

void CNetns::RunInside(const std::function<void()>& fn) const
{
    // An exception escaping a std::thread would call std::terminate, so it is carried out through
    // exception_ptr and rethrown after join.
    std::exception_ptr failure;
    std::thread([&] {
        try {
            if (::setns(m_Fd.get(), CLONE_NEWNET) != 0)
                throw std::system_error(errno, std::generic_category(), "setns");
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
}

void CNetns::RunOnThisThread(const std::function<void()>& fn) const
{
    // Opened before moving so the thread can return; if this fails nothing has moved yet.
    const CFileHandle home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (home.get() < 0)
        throw std::system_error(errno, std::generic_category(), "open /proc/thread-self/ns/net");
    if (::setns(m_Fd.get(), CLONE_NEWNET) != 0)
        throw std::system_error(errno, std::generic_category(), "setns");
    // A thread left behind in the lab would send whatever it sends next into it.
    struct SBack {
        int fd;
        // Runs when fn returns or throws; home, declared earlier, is still open here.
        ~SBack()
        {
            if (::setns(fd, CLONE_NEWNET) != 0)
                std::terminate();
        }
    } back{home.get()};
    fn();
}

bool CNetns::WaitRunning(const std::string& name, int timeoutMs) const
{
    bool running = false;
    RunInside([&] {
        CFileHandle s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!running && std::chrono::steady_clock::now() < end) {
            ifreq r{};
            // Copying at most IFNAMSIZ-1 bytes leaves the zeroed last byte as terminator.
            std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
            // Needs both IFF_UP and IFF_RUNNING; a failed ioctl counts as not running. Polling
            // every 10 ms, 5000 ms allows about 500 checks.
            running = ::ioctl(s.get(), SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING);
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    return running;
}

bool CNetns::AddSilentLink(const std::string& address, std::string& why) const
{
    // Stops at the first failing step with its why, leaving earlier links in place; fixed names
    // make a second call in one namespace fail.
    return Ip({"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"}, why) &&
           Ip({"addr", "add", address + "/24", "dev", "silent0"}, why) && Ip({"link", "set", "silent0", "up"}, why) &&
           Ip({"link", "set", "silent1", "up"}, why);
}

pid_t CNetns::Spawn(const std::vector<std::string>& argv, CFileHandle& in, CFileHandle& out) const
{
    int toChild[2], fromChild[2];
    if (m_Fd.get() < 0 || argv.empty())
        return -1;
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return -1;
    }
    const std::vector<char*> execArgs = Argv(argv);
    const pid_t pid = ::fork();
    // stdin from toChild's read end, stdout and stderr to fromChild's write end.
    if (pid == 0)
        ExecInside(m_Fd.get(), execArgs.data(), toChild[0], fromChild[1]);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in.reset(toChild[1]);
    out.reset(fromChild[0]);
    return pid;
}

bool CNetnsLab::Create(std::string& why)
{
    m_Host = std::make_unique<CNetns>();
    why = m_Host->Why();
    return m_Host->Ok();
}

int CNetnsLab::AddPeer(const std::string& hostAddress, const std::string& peerAddress, std::string& why)
{
    auto peer = std::make_unique<CNetns>();
    if (!peer->Ok()) {
        why = peer->Why();
        return -1;
    }
    // Names follow the count of kept peers, e.g. kh0 and kp0 first; a failed call keeps nothing,
    // so the next reuses the index.
    const std::string index = std::to_string(m_Peers.size());
    const std::string hostEnd = "kh" + index, peerEnd = "kp" + index;
    // Made inside the host's namespace with its other end pushed straight into the peer's: the
    // pair never exists in the test program's own namespace.
    if (!m_Host->Ip({"link", "add", hostEnd, "type", "veth", "peer", "name", peerEnd, "netns", peer->Path()}, why) ||
        !m_Host->Ip({"addr", "add", hostAddress + "/24", "dev", hostEnd}, why) ||
        !m_Host->Ip({"link", "set", hostEnd, "up"}, why) ||
        !peer->Ip({"addr", "add", peerAddress + "/24", "dev", peerEnd}, why) ||
        !peer->Ip({"link", "set", peerEnd, "up"}, why))
        return -1;
    if (!m_Host->WaitRunning(hostEnd, 5000) || !peer->WaitRunning(peerEnd, 5000)) {
        why = "the veth pair " + hostEnd + "/" + peerEnd + " did not come up";
        return -1;
    }
    m_Peers.push_back(std::move(peer));
    // The returned index is the position in m_Peers, as Peer() expects.
    return static_cast<int>(m_Peers.size()) - 1;
}
