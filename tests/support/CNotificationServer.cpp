/*
 * Brings up a private session bus with a python-dbusmock notification daemon on it and reads back
 * the calls the mock recorded. Start checks for the tools, spawns dbus-daemon on a socket in the
 * temporary folder, waits for that socket, connects with GDBus, spawns the mock and polls
 * NameHasOwner, all under one 20-second deadline. Calls and ClearCalls go through the mock's
 * org.freedesktop.DBus.Mock interface on that connection. Stop drops the connection, then ends the
 * mock before the bus.
 */
#include "CNotificationServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <giomm/init.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr auto kStartLimit = 20s;

// Debian's python3-dbusmock is installed for the system's interpreter; a python3 earlier in PATH
// (pyenv, a virtual environment) may not have it.
std::string _PythonWithDbusmock()
{
    // std::system returns 0 only when the import exits cleanly; the first interpreter that passes
    // is used.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c 'import dbusmock' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0)
            return python;
    }
    // An empty string tells Start that neither interpreter has dbusmock.
    return {};
}

// This process's environment with the bus variables pointing at the test's own buses only.
std::vector<std::string> _ChildEnvironment(const std::string& address, const std::string& noSystemBus)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Both bus variables are dropped and then set again below, so children reach only the
        // test's bus; the system bus points at a path in the folder that nothing here creates.
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + noSystemBus);
    return env;
}

// argv and env are taken by value because posix_spawnp needs non-const char pointers into their
// strings, and those strings must live until the spawn returns.
pid_t _Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& logFile)
{
    std::vector<char*> argp, envp;
    for (std::string& s : argv)
        argp.push_back(s.data());
    argp.push_back(nullptr);
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads /dev/null, and its stdout and stderr both append to logFile, which is how
    // Log sees the server's output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp looks argp[0] up in PATH; a nonzero return means no child, reported as -1.
    if (posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void _StopProcess(pid_t& pid)
{
    // A pid at or below zero means nothing runs, so a second Stop does nothing.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // After SIGTERM the process gets three seconds of 20 ms polls; if it is still alive, it is
    // killed and waited for.
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Cleared so that later calls skip this process.
    pid = -1;
}

bool _Exited(pid_t pid)
{
    int status = 0;
    // With WNOHANG the pid comes back only once the child has ended, which also reaps it; 0 means
    // it still runs.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

CNotificationServer::~CNotificationServer()
{
    Stop();
}

bool CNotificationServer::Start(std::string& why, bool& missing)
{
    missing = false;
    // missing separates absent tools, which let the test skip, from a start that failed.
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) {
        why = "dbus-daemon is not installed";
        missing = true;
        return false;
    }
    const std::string python = _PythonWithDbusmock();
    if (python.empty()) {
        why = "python3-dbusmock is not installed";
        missing = true;
        return false;
    }
    const std::string socket = m_Dir.Path("bus");
    m_sAddress = "unix:path=" + socket;
    const auto env = _ChildEnvironment(m_sAddress, "unix:path=" + m_Dir.Path("no-system-bus"));
    // --nofork keeps the daemon as the spawned child, so its pid can be stopped; --address fixes
    // the socket path.
    m_Bus = _Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_sAddress}, env,
                   m_Dir.Path("bus.log"));
    if (m_Bus < 0) {
        why = "dbus-daemon did not start";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // The socket file appears once dbus-daemon listens, so its existence is the readiness signal;
    // an early exit or the deadline ends the wait.
    while (!std::filesystem::exists(socket)) {
        if (_Exited(m_Bus) || std::chrono::steady_clock::now() > deadline) {
            m_Bus = -1;
            why = "the session bus did not come up";
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    Gio::init();
    try {
        // AUTHENTICATION_CLIENT together with MESSAGE_BUS_CONNECTION makes GDBus authenticate and
        // register with the bus, which the NameHasOwner calls to the bus driver need.
        m_pBus = Gio::DBus::Connection::create_for_address_sync(
            m_sAddress, Gio::DBus::ConnectionFlags::AUTHENTICATION_CLIENT |
                            Gio::DBus::ConnectionFlags::MESSAGE_BUS_CONNECTION);
    } catch (const Glib::Error& e) {
        why = "cannot connect to the test's bus: " + std::string(e.what());
        return false;
    }
    m_Server = _Spawn({python, "-m", "dbusmock", "--template", "notification_daemon"}, env, m_Dir.Path("server.log"));
    if (m_Server < 0) {
        why = "python3 -m dbusmock did not start";
        return false;
    }
    // The template's object exists once its name is owned.
    for (;;) {
        bool owned = false;
        try {
            // A failed call counts as not owned, and the loop tries again.
            auto reply = m_pBus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                                 Glib::VariantContainerBase::create_tuple(
                                                     Glib::Variant<Glib::ustring>::create(kName)),
                                                 "org.freedesktop.DBus");
            owned = Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(reply.get_child(0)).get();
        } catch (const Glib::Error&) {
        }
        if (owned)
            return true;
        // The deadline set before the bus came up also bounds this wait; the server log is
        // appended to why for diagnosis.
        if (_Exited(m_Server)) {
            m_Server = -1;
            why = "the notification server ended: " + Log();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            why = "the notification server did not take its name: " + Log();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void CNotificationServer::Stop()
{
    m_pBus.reset();
    _StopProcess(m_Server);
    _StopProcess(m_Bus);
}

Glib::VariantContainerBase CNotificationServer::_CallMock(const char* method,
                                                         const Glib::VariantContainerBase& args) const
{
    // Every mock call goes to the template's object at kPath on the owner of kName.
    return m_pBus->call_sync(kPath, "org.freedesktop.DBus.Mock", method, args, kName);
}

std::vector<CNotificationServer::SCall> CNotificationServer::Calls() const
{
    // a(tsav): time, method, arguments.
    using Glib::VariantBase;
    using Glib::VariantContainerBase;
    // GetCalls takes no arguments, hence the empty tuple; the reply is a one-element tuple that
    // holds the array.
    auto reply = _CallMock("GetCalls", VariantContainerBase());
    auto list = VariantBase::cast_dynamic<VariantContainerBase>(reply.get_child(0));
    std::vector<SCall> calls;
    for (gsize i = 0; i < list.get_n_children(); ++i) {
        auto entry = VariantBase::cast_dynamic<VariantContainerBase>(list.get_child(i));
        SCall call;
        // Child 0, the timestamp, is not used; each member of child 2 is unwrapped from its
        // variant box.
        call.method = VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(entry.get_child(1)).get();
        auto args = VariantBase::cast_dynamic<VariantContainerBase>(entry.get_child(2));
        for (gsize a = 0; a < args.get_n_children(); ++a)
            call.args.push_back(VariantBase::cast_dynamic<Glib::Variant<VariantBase>>(args.get_child(a)).get());
        calls.push_back(std::move(call));
    }
    return calls;
}

void CNotificationServer::ClearCalls()
{
    // Empties the mock's record, so the next Calls returns only what follows.
    _CallMock("ClearCalls", Glib::VariantContainerBase());
}

std::string CNotificationServer::Log() const
{
    std::ifstream in(m_Dir.Path("server.log"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
