/*
 * Runs a private headless desktop for tests: a session dbus-daemon and then mutter or sway are
 * spawned into process groups of their own inside a temporary folder, with their output sent to
 * log files. Start checks that the needed programs are on PATH, prepares the runtime and home
 * folders, starts the bus and then the compositor, and polls until the Wayland socket appears and,
 * for mutter with Xwayland, until the log names an X display. What clients need is gathered in
 * m_Env, which EnterProcess and Spawn apply. AttachKeyboard uses the same bus address to drive
 * mutter's remote-desktop service, and Stop, which the destructor also runs, drops that connection
 * before ending both process groups.
 */
#include "CDesktopSession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <giomm/init.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kWaylandName = "wayland-keyslate";
constexpr int kStartMs = 20000;

// Tries each colon-separated PATH entry in turn and skips empty ones, so "/a::/b" tests only /a
// and /b. An unset PATH falls back to the same two folders that Start gives the compositor.
bool _InPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // A trailing colon leaves start equal to the size, so the loop runs once more on an empty
    // entry, skips it, and then the npos break ends the loop.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> _Environment(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> list;
    for (const auto& [name, value] : env)
        list.push_back(name + "=" + value);
    return list;
}

// The pointers point into `strings`, which must therefore outlive the result and must not be
// resized. The trailing null ends argv and envp as posix_spawn requires.
std::vector<char*> _Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Sends SIGTERM, polls every 20 ms for up to 3 s, then sends SIGKILL and reaps. With `group`, the
// signals go to the process group whose id is `pid`, which _Start creates by giving each child a
// group of its own. Setting pid to -1 makes a second call, as from Stop and then the destructor,
// do nothing.
void _StopProcess(pid_t& pid, bool group)
{
    if (pid <= 0)
        return;
    ::kill(group ? -pid : pid, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    // waitpid returns 0 while the child still runs. It returns nonzero once the child has exited,
    // or on an error such as a pid that is not this process's child, and either ends the wait.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(group ? -pid : pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (group)
        ::kill(-pid, SIGKILL); // whatever the compositor started and left behind (Xwayland)
    pid = -1;
}

std::string _ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

bool CDesktopSession::KindByName(const std::string& name, EKind& kind)
{
    if (name == "mutter")
        kind = EKind::Mutter;
    else if (name == "mutter-no-x11")
        kind = EKind::MutterNoX11;
    else if (name == "sway")
        kind = EKind::Sway;
    else
        return false;
    return true;
}

// m_Dir is declared before m_Runtime in the class, so it is built first and its folder can name
// the runtime path.
CDesktopSession::CDesktopSession(EKind kind) : m_Kind(kind), m_Runtime(m_Dir.Path("run"))
{
}

CDesktopSession::~CDesktopSession()
{
    Stop();
}

// The child gets exactly `env` and inherits nothing else, reads standard input from /dev/null, and
// appends standard output and error to `logFile`. Returns the pid, or -1 when posix_spawnp fails.
pid_t CDesktopSession::_Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                              const std::string& logFile, bool asNobody) const
{
    std::vector<std::string> args;
    // sway refuses to run as root; the tests run as root in CI.
    if (asNobody && ::geteuid() == 0)
        args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<std::string> envList = _Environment(env);
    std::vector<char*> argp = _Pointers(args);
    std::vector<char*> envp = _Pointers(envList);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so stderr is duplicated from the log descriptor that the open
    // above placed on stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that what it starts (Xwayland) goes with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which is what _StopProcess signals as -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool CDesktopSession::Start(std::string& why, bool& missing)
{
    missing = false;
    const char* program = m_Kind == EKind::Sway ? "sway" : "mutter";
    // A lacking program sets `missing`, so the caller can skip the test rather than fail it.
    // setpriv is required here even on runs where it is never used.
    for (const char* needed : {program, "dbus-daemon", "setpriv"}) {
        if (!_InPath(needed)) {
            why = std::string(needed) + " is not installed";
            missing = true;
            return false;
        }
    }
    if (m_Kind == EKind::Mutter && !_InPath("Xwayland")) {
        why = "Xwayland is not installed";
        missing = true;
        return false;
    }
    std::filesystem::create_directories(m_Runtime);
    ::chmod(m_Runtime.c_str(), 0700);
    const std::string home = m_Dir.Path("home");
    std::filesystem::create_directories(home);
    if (m_Kind == EKind::Sway && ::geteuid() == 0) {
        // sway runs as nobody and must own its runtime folder.
        ::chown(m_Runtime.c_str(), 65534, 65534);
        ::chown(home.c_str(), 65534, 65534);
        ::chmod(m_Dir.Dir().c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    // The bus and the compositor receive only this small environment, not the test process's, so
    // nothing of the caller's own desktop reaches them.
    std::map<std::string, std::string> base{{"PATH", path ? path : "/usr/bin:/bin"},
                                            {"HOME", home},
                                            {"XDG_RUNTIME_DIR", m_Runtime},
                                            {"LANG", "C.UTF-8"}};

    const std::string busAddress = "unix:path=" + m_Runtime + "/bus";
    auto busEnv = base;
    m_Bus = _Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress}, busEnv,
                   m_Dir.Path("bus.log"), false);
    if (m_Bus < 0) {
        why = "dbus-daemon did not start";
        return false;
    }
    // Waits up to 200 × 10 ms = 2 s for the bus socket. Start carries on either way.
    for (int i = 0; i < 200 && !std::filesystem::exists(m_Runtime + "/bus"); ++i)
        std::this_thread::sleep_for(10ms);

    auto env = base;
    env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    // Nothing may reach the machine's own system bus.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + m_Runtime + "/no-system-bus";
    std::vector<std::string> argv;
    if (m_Kind == EKind::Sway) {
        const std::string config = m_Dir.Path("sway.config");
        // The temporary ofstream is flushed and closed at the end of this statement, before sway
        // is spawned and reads the file.
        std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\nxwayland disable\n";
        ::chmod(config.c_str(), 0644);
        env["WLR_BACKENDS"] = "headless";
        env["WLR_LIBINPUT_NO_DEVICES"] = "1";
        env["WLR_RENDERER"] = "pixman";
        argv = {"sway", "-c", config};
    } else {
        env["XDG_SESSION_TYPE"] = "wayland";
        env["XDG_CURRENT_DESKTOP"] = "GNOME";
        // The memory backend keeps mutter's settings inside this process instead of any stored
        // settings database.
        env["GSETTINGS_BACKEND"] = "memory";
        argv = {"mutter", "--wayland", "--headless", "--virtual-monitor", "1280x800", "--wayland-display", kWaylandName};
        if (m_Kind == EKind::MutterNoX11)
            argv.push_back("--no-x11");
    }
    m_Log = m_Dir.Path("compositor.log");
    m_Compositor = _Start(argv, env, m_Log, m_Kind == EKind::Sway);
    if (m_Compositor < 0) {
        why = std::string(program) + " did not start";
        return false;
    }
    // An empty name makes _WaitForSocket look for sway's socket and write back the name it finds,
    // which then becomes WAYLAND_DISPLAY.
    std::string socket = m_Kind == EKind::Sway ? "" : kWaylandName;
    if (!_WaitForSocket(socket, kStartMs)) {
        why = std::string(program) + " did not come up:\n" + Log();
        return false;
    }
    // Assigning replaces everything from an earlier Start, including DISPLAY and XAUTHORITY.
    m_Env = {{"XDG_RUNTIME_DIR", m_Runtime},
             {"WAYLAND_DISPLAY", socket},
             {"DBUS_SESSION_BUS_ADDRESS", busAddress},
             {"XDG_SESSION_TYPE", "wayland"}};
    if (m_Kind != EKind::Sway)
        m_Env["XDG_CURRENT_DESKTOP"] = "GNOME";
    if (m_Kind == EKind::Mutter && !_FindXwayland(kStartMs)) {
        why = "mutter named no X11 display:\n" + Log();
        return false;
    }
    return true;
}

// Polls every 20 ms. It returns false at once if the compositor has exited, which the WNOHANG
// waitpid detects and reaps.
bool CDesktopSession::_WaitForSocket(std::string& socketName, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(m_Compositor, &status, WNOHANG) == m_Compositor)
            return false;
        if (!socketName.empty()) {
            if (std::filesystem::exists(m_Runtime + "/" + socketName))
                return true;
        } else {
            // sway names its socket wayland-N.
            for (const auto& entry : std::filesystem::directory_iterator(m_Runtime)) {
                const std::string name = entry.path().filename().string();
                // regex_match requires the whole name to match, so "wayland-1" is accepted but
                // "wayland-1.lock" is not.
                if (std::regex_match(name, std::regex("wayland-[0-9]+"))) {
                    socketName = name;
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Succeeds only when the log names a display and the runtime folder holds a file starting with
// ".mutter-Xwaylandauth.". Once the display has appeared, a missing file returns false at once
// instead of waiting longer.
bool CDesktopSession::_FindXwayland(int timeoutMs)
{
    // mutter 43 numbers Xwayland from :0 up, skipping displays in use, and says which it took.
    static const std::regex display("Using public X11 display (:[0-9]+)");
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::smatch m;
        const std::string log = Log();
        if (std::regex_search(log, m, display)) {
            // m[1] is the captured group, e.g. ":0" from "Using public X11 display :0".
            m_Env["DISPLAY"] = m[1];
            for (const auto& entry : std::filesystem::directory_iterator(m_Runtime))
                if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
                    m_Env["XAUTHORITY"] = entry.path().string();
            return m_Env.count("XAUTHORITY") != 0;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The D-Bus connection is released before the bus daemon it talks to is stopped.
void CDesktopSession::Stop()
{
    m_pBus.reset();
    _StopProcess(m_Compositor, true);
    _StopProcess(m_Bus, true);
}

// Only sets and unsets variables. DISPLAY and XAUTHORITY are removed when this desktop has none,
// so a sway or no-X11 session leaves no client pointed at an outside X server.
void CDesktopSession::EnterProcess() const
{
    for (const auto& [name, value] : m_Env)
        ::setenv(name.c_str(), value.c_str(), 1);
    if (m_Env.count("DISPLAY") == 0)
        ::unsetenv("DISPLAY");
    if (m_Env.count("XAUTHORITY") == 0)
        ::unsetenv("XAUTHORITY");
}

// Connects to the session bus, creates a remote-desktop session, starts it and sends one key press
// and one key release through it. Any Glib::Error along the way becomes `why`.
bool CDesktopSession::AttachKeyboard(std::string& why)
{
    if (m_Kind == EKind::Sway) {
        why = "sway focuses windows without a keyboard";
        return false;
    }
    try {
        Gio::init();
        // Kept in m_pBus, so the connection stays open until Stop resets it.
        m_pBus = Gio::DBus::Connection::create_for_address_sync(
            m_Env.at("DBUS_SESSION_BUS_ADDRESS"),
            Gio::DBus::ConnectionFlags::AUTHENTICATION_CLIENT | Gio::DBus::ConnectionFlags::MESSAGE_BUS_CONNECTION);
        // The remote-desktop service comes up a little after the compositor's socket.
        Glib::VariantContainerBase reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        // Retries CreateSession every 50 ms for up to kStartMs, then rethrows the last error.
        for (;;) {
            try {
                reply = m_pBus->call_sync("/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession", {},
                                          kRemoteDesktop);
                break;
            } catch (const Glib::Error&) {
                if (std::chrono::steady_clock::now() > end)
                    throw;
                std::this_thread::sleep_for(50ms);
            }
        }
        Glib::Variant<Glib::DBusObjectPathString> session;
        // The reply's first child is the object path of the new session, which the Start and key
        // calls below address.
        reply.get_child(session, 0);
        const std::string iface = std::string(kRemoteDesktop) + ".Session";
        m_pBus->call_sync(session.get(), iface, "Start", {}, kRemoteDesktop);
        // Left Shift pressed and let go: harmless wherever the focus is.
        for (const bool pressed : {true, false})
            m_pBus->call_sync(session.get(), iface, "NotifyKeyboardKeycode",
                              Glib::VariantContainerBase::create_tuple(
                                  {Glib::Variant<guint32>::create(42), Glib::Variant<bool>::create(pressed)}),
                              kRemoteDesktop);
        return true;
    } catch (const Glib::Error& e) {
        why = "no virtual keyboard: " + std::string(e.what());
        return false;
    }
}

// The file is read afresh on each call. It is empty before the compositor has written anything, or
// when the file is missing.
std::string CDesktopSession::Log() const
{
    return _ReadFile(m_Log);
}

// Unlike _Start, the child inherits this process's environment. The variables below are stripped,
// then m_Env and then `extra` are laid on top, so `extra` wins over both.
pid_t CDesktopSession::Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
                             int& in, int& out) const
{
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends from leaking into the child. The dup2 copies onto
    // descriptors 0 and 1 are not close-on-exec, so they survive the exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return -1;
    }
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        // An entry without '=' keeps its whole text as the name, with an empty value.
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    // A client of this desktop, never of the machine's own, and never under a test's preload.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "LD_PRELOAD", "UMOCKDEV_DIR", "GDK_BACKEND"})
        env.erase(name);
    for (const auto& [name, value] : m_Env)
        env[name] = value;
    for (const auto& [name, value] : extra)
        env[name] = value;
    std::vector<std::string> args = argv;
    std::vector<std::string> envList = _Environment(env);
    std::vector<char*> argp = _Pointers(args);
    std::vector<char*> envp = _Pointers(envList);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    // The parent then closes the child's ends, so closing `in` gives the child end of input, and
    // reads from `out` end once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (pid < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return -1;
    }
    in = toChild[1];
    // The caller owns both returned descriptors and has to close them.
    out = fromChild[0];
    return pid;
}
