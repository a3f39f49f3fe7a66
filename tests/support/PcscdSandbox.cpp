// Runs pcscd where tests can own it: a network namespace of its own (vpcd listens on every
// address, and each test's daemon needs its own port 35963), a private /run (pcscd writes its pid
// file and cleans its folder there), and a listening socket of the caller's choosing handed over
// by socket activation (pcscd 1.9.9 ignores PCSCLITE_CSOCK_NAME; only its clients read it).
//
//   keyslate_pcscd_sandbox SOCKET PCSCD [PCSCD ARGUMENTS...]
//
// Exits with 77 when the machine refuses the namespaces (not root), so callers can skip.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kExitUnsupported = 77;
constexpr int kListenFd = 3; // SD_LISTEN_FDS_START

[[noreturn]] void _Fail(int status, const char* what)
{
    std::fprintf(stderr, "keyslate_pcscd_sandbox: %s: %s\n", what, std::strerror(errno));
    std::exit(status);
}

void _LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        _Fail(1, "socket for lo");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        _Fail(1, "SIOCGIFFLAGS lo");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
        _Fail(1, "SIOCSIFFLAGS lo");
    ::close(fd);
}

void _ListenOn(const char* path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        _Fail(1, path);
    }
    std::strcpy(addr.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        _Fail(1, "socket");
    ::unlink(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        _Fail(1, "bind");
    ::chmod(path, 0666);
    if (::listen(fd, 128) != 0)
        _Fail(1, "listen");
    if (fd != kListenFd) {
        if (::dup2(fd, kListenFd) < 0)
            _Fail(1, "dup2");
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET PCSCD [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const pid_t parent = ::getppid();
    // The daemon must not outlive a test program that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 1;

    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        _Fail(kExitUnsupported, "unshare(CLONE_NEWNET | CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _Fail(kExitUnsupported, "making / private");
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        _Fail(kExitUnsupported, "tmpfs on /run");
    _LoopbackUp();

    // Whatever the caller left open must not reach the daemon: a card socket held there would
    // keep its card inserted in another test's daemon.
    ::close_range(kListenFd, ~0u, 0);
    _ListenOn(argv[1]);

    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::unsetenv("LISTEN_FDNAMES");
    ::execv(argv[2], argv + 2);
    _Fail(1, argv[2]);
}
