/*
 * Runs pcscd with vpcd virtual readers through the sandbox helper, which gives it private
 * namespaces, and lets tests connect card sockets inside its network namespace. Start finds pcscd
 * and the driver and exports the client socket variable. The first time it is called on an object,
 * it also writes reader.conf into a numbered folder under one process-wide temporary folder. It
 * then spawns the sandbox, waits for the ready line in the log and opens the daemon's network
 * namespace. ConnectCardSocket and SpawnInNamespace need that running daemon; Stop ends it and
 * closes the namespace handle.
 */
#include "CPcscDaemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CTempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
constexpr int kFirstVpcdPort = 35963; // vpcd's own default; slot 1 listens one above slot 0
constexpr int kExitUnsupported = 77;  // the sandbox could not create its namespaces
constexpr auto kReadyTimeout = 10s;
constexpr auto kStopTimeout = 5s;
constexpr auto kConnectTimeout = 5s;
constexpr auto kPollStep = 10ms;
constexpr const char* kReadyLine = "daemon ready";

/// The folder of this process's daemons and socket, removed at exit; null when it cannot be made.
CTempDir* _ProcessDir()
{
    // A function-local static, made on first use and destroyed at process exit, so every daemon
    // shares one folder; if making it throws, the pointer stays null and SocketPath is empty.
    static std::unique_ptr<CTempDir> s_pDir = [] {
        try {
            return std::make_unique<CTempDir>("keyslate-pcsc");
        } catch (const std::exception&) {
            return std::unique_ptr<CTempDir>();
        }
    }();
    return s_pDir.get();
}

std::string _FindPcscd()
{
    // The sbin folders are searched before PATH, which may lack them; the first executable
    // candidate wins.
    std::vector<std::string> dirs{"/usr/sbin", "/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        for (std::string dir; std::getline(s, dir, ':');)
            dirs.push_back(dir);
    }
    for (const auto& dir : dirs) {
        const std::string candidate = dir + "/pcscd";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string _ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// With output empty, the child inherits stdout and stderr; otherwise both append to the file.
// searchPath selects posix_spawnp, which looks the program up in PATH.
pid_t _Spawn(const std::vector<std::string>& argv, const std::string& output, bool searchPath)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                              : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

CPcscDaemon::CPcscDaemon(std::vector<std::string> friendlyNames) : m_Names(std::move(friendlyNames)) {}

CPcscDaemon::~CPcscDaemon()
{
    Stop();
    std::error_code ec;
    // Removes only this object's numbered folder; the process folder and its socket stay for later
    // daemons.
    if (!m_Dir.empty())
        fs::remove_all(m_Dir, ec);
}

const std::string& CPcscDaemon::SocketPath()
{
    // Computed once per process, matching pcsc-lite's single read of the variable; empty when the
    // folder could not be made.
    static const std::string path = _ProcessDir() ? _ProcessDir()->Path("pcscd.comm") : std::string();
    return path;
}

void CPcscDaemon::ClientSetup()
{
    ::setenv("PCSCLITE_CSOCK_NAME", SocketPath().c_str(), 1);
}

int CPcscDaemon::VpcdPort(int entry, int slot)
{
    // Each entry takes two consecutive ports: entry 1, slot 1 gives 35963 + 2 + 1 = 35966.
    return kFirstVpcdPort + 2 * entry + slot;
}

CPcscDaemon::Outcome CPcscDaemon::Start(std::string& why)
{
    if (IsRunning())
        return Started;
    const std::string pcscd = _FindPcscd();
    if (pcscd.empty()) {
        why = "pcscd is not installed (Debian package pcscd)";
        return Unavailable;
    }
    if (::access(kVpcdDriver, R_OK) != 0) {
        why = std::string("the vpcd driver ") + kVpcdDriver + " is missing (Debian package vsmartcard-vpcd)";
        return Unavailable;
    }
    if (SocketPath().empty()) {
        why = "no temporary folder for the daemon";
        return Failed;
    }
    // sun_path must also hold the terminating zero, so a path of exactly its size does not fit.
    if (SocketPath().size() >= sizeof(sockaddr_un::sun_path)) {
        why = "the socket path " + SocketPath() + " is too long for a Unix socket; point TMPDIR at a shorter folder";
        return Failed;
    }
    // Exported before the spawn, so the sandbox and pcscd inherit the variable through environ.
    ClientSetup();

    // The folder and reader.conf are written only on the first Start, and a restart reuses them;
    // the static counter keeps the folders of successive daemons apart.
    if (m_Dir.empty()) {
        static int s_nDaemons = 0;
        m_Dir = _ProcessDir()->Path("daemon" + std::to_string(++s_nDaemons));
        fs::create_directory(m_Dir);
        std::ofstream conf(m_Dir + "/reader.conf");
        for (std::size_t i = 0; i < m_Names.size(); ++i) {
            char port[16];
            // DEVICENAME and CHANNELID carry slot 0's port in hex: for entry 0 that is 35963,
            // written 0x8C7B.
            std::snprintf(port, sizeof(port), "0x%X", VpcdPort(static_cast<int>(i), 0));
            conf << "FRIENDLYNAME \"" << m_Names[i] << "\"\n"
                 << "DEVICENAME /dev/null:" << port << "\n"
                 << "LIBPATH " << kVpcdDriver << "\n"
                 << "CHANNELID " << port << "\n\n";
        }
    }
    const std::string log = m_Dir + "/pcscd.log";
    std::error_code ec;
    // The log grows across runs, so its current size marks where this run's output begins, and Log
    // skips everything before it; a missing file gives 0.
    m_LogStart = fs::exists(log, ec) ? static_cast<std::size_t>(fs::file_size(log, ec)) : 0;

    m_Pid = _Spawn({KEYSLATE_PCSCD_SANDBOX, SocketPath(), pcscd, "--foreground", "--info", "--config",
                    m_Dir + "/reader.conf"},
                   log, false);
    if (m_Pid <= 0) {
        m_Pid = -1;
        why = "cannot start " KEYSLATE_PCSCD_SANDBOX;
        return Failed;
    }
    return _WaitReady(why);
}

CPcscDaemon::Outcome CPcscDaemon::_WaitReady(std::string& why)
{
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    // Polls every 10 ms: the ready line means success, an ended child means failure, and reaching
    // the deadline stops the daemon.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Log().find(kReadyLine) != std::string::npos) {
            const std::string ns = NetNamespacePath();
            // The namespace is opened while the process still lives, so ConnectCardSocket can
            // enter it later through this descriptor.
            m_NetNs.reset(::open(ns.c_str(), O_RDONLY | O_CLOEXEC));
            if (m_NetNs.get() < 0) {
                why = "cannot open " + ns + ": " + std::strerror(errno);
                Stop();
                return Failed;
            }
            return Started;
        }
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = -1;
            why = "pcscd ended before it was ready:\n" + Log();
            // Exit status 77 means the sandbox could not create its namespaces, which makes the
            // test skip rather than fail.
            return WIFEXITED(status) && WEXITSTATUS(status) == kExitUnsupported ? Unavailable : Failed;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    why = "pcscd was not ready within 10 s:\n" + Log();
    Stop();
    return Failed;
}

void CPcscDaemon::Stop()
{
    if (m_Pid <= 0)
        return;
    ::kill(m_Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    // SIGTERM is followed by 10 ms polls for up to 5 s, then SIGKILL and a blocking waitpid, so
    // the child is always reaped.
    while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    m_Pid = -1;
    m_NetNs.close();
}

std::string CPcscDaemon::Log() const
{
    if (m_Dir.empty())
        return {};
    const std::string text = _ReadFile(m_Dir + "/pcscd.log");
    // A file shorter than m_LogStart, or a missing one, gives an empty string.
    return m_LogStart < text.size() ? text.substr(m_LogStart) : std::string();
}

std::string CPcscDaemon::NetNamespacePath() const
{
    return "/proc/" + std::to_string(m_Pid) + "/ns/net";
}

CFileHandle CPcscDaemon::ConnectCardSocket(int entry, int slot) const
{
    int result = -1;
    int error = ESRCH;
    if (m_NetNs.get() < 0) {
        errno = error;
        return CFileHandle();
    }
    // A namespace is a property of the thread, so a short-lived one enters it; the socket stays in
    // the namespace it was made in.
    std::thread([&] {
        if (::setns(m_NetNs.get(), CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(VpcdPort(entry, slot)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        for (;;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                error = errno;
                return;
            }
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                result = fd;
                return;
            }
            error = errno;
            ::close(fd);
            // ECONNREFUSED means vpcd does not listen yet, so the connect is retried every 10 ms
            // for up to 5 s; any other error ends the attempt at once.
            if (error != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(kPollStep);
        }
    }).join();
    // Read only after join, which makes the thread's writes to result and error visible; errno is
    // set here because each thread has its own.
    if (result < 0)
        errno = error;
    return CFileHandle(result);
}

pid_t CPcscDaemon::SpawnInNamespace(const std::vector<std::string>& argv) const
{
    if (m_Pid <= 0 || argv.empty())
        return -1;
    // nsenter joins the network namespace through the /proc path and then runs argv; posix_spawnp
    // finds nsenter in PATH.
    std::vector<std::string> args{"nsenter", "--net=" + NetNamespacePath(), "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    return _Spawn(args, {}, true);
}
