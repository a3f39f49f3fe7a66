/*
 * Runs a private dbus-daemon and serves the getLayout call on it from a worker thread. The
 * constructor forks the daemon, reads the bus address from the first line the daemon prints,
 * starts _Serve and spins until that thread sets m_fReady. _Serve connects, registers the object,
 * claims the name and runs a GLib loop on its own context. The destructor sets m_fStop, which a 20
 * ms timeout in that loop notices, joins the thread, then terminates and reaps the daemon.
 */
#include "CFakeKdeKeyboard.h"

#include <csignal>
#include <cstdio>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One method with one unsigned out argument, matching the "(u)" tuple the vtable handler returns.
constexpr const char* kIntrospection =
    "<node><interface name='org.kde.KeyboardLayouts'>"
    "<method name='getLayout'><arg type='u' name='index' direction='out'/></method>"
    "</interface></node>";

} // namespace

CFakeKdeKeyboard::CFakeKdeKeyboard(unsigned current) : m_nCurrent(current)
{
    // The child's stdout goes into this pipe, and the parent reads the printed address from the
    // other end.
    int out[2];
    // If the pipe fails, no daemon is started and Address() stays empty.
    if (::pipe(out) != 0)
        return;
    m_nDaemonPid = ::fork();
    if (m_nDaemonPid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        // The preload of the emulated devices has no business in the bus daemon.
        ::unsetenv("LD_PRELOAD");
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[512] = {};
    // Only the first line is read; with --print-address that line is the bus address, ended by a
    // newline.
    if (in != nullptr && std::fgets(line, sizeof(line), in) != nullptr) {
        m_sAddress = line;
        while (!m_sAddress.empty() && m_sAddress.back() == '\n')
            m_sAddress.pop_back();
    }
    if (in != nullptr)
        std::fclose(in);
    // Without an address no thread is started, so the destructor has nothing to join and only
    // stops a daemon if one was forked.
    if (m_sAddress.empty())
        return;
    m_Thread = std::thread(&CFakeKdeKeyboard::_Serve, this);
    // m_fReady is set only after the name request has returned, so the service can be called as
    // soon as construction ends.
    while (!m_fReady)
        std::this_thread::yield();
}

CFakeKdeKeyboard::~CFakeKdeKeyboard()
{
    m_fStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    // SIGTERM stops the daemon and waitpid reaps it, so no zombie child is left behind.
    if (m_nDaemonPid > 0) {
        ::kill(m_nDaemonPid, SIGTERM);
        ::waitpid(m_nDaemonPid, nullptr, 0);
    }
}

void CFakeKdeKeyboard::_Serve()
{
    GMainContext* context = g_main_context_new();
    // As thread default, the new context receives the GDBus connection's dispatch, so calls are
    // served by this thread's loop and not by the main context.
    g_main_context_push_thread_default(context);
    m_pLoop = g_main_loop_new(context, FALSE);
    // Authenticates as a client and sends the bus Hello, blocking until the connection is up.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_sAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static, because the registration keeps the vtable's address. The handler ignores the method
    // name, since the interface has only one method, and replies with m_nCurrent read atomically.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", static_cast<CFakeKdeKeyboard*>(self)->m_nCurrent.load()));
        },
        nullptr, nullptr, {}};
    if (bus != nullptr) {
        // this travels as user data, and the handler uses it to reach m_nCurrent.
        g_dbus_connection_register_object(bus, "/Layouts", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Asks for the well-known name with flags 0; only the round trip matters, so the reply is
        // dropped unread.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.keyboard", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    // A quit before the loop runs would be lost; the loop looks for the stop flag itself.
    GSource* watch = g_timeout_source_new(20);
    g_source_set_callback(
        watch,
        [](gpointer self) -> gboolean {
            auto* fake = static_cast<CFakeKdeKeyboard*>(self);
            if (fake->m_fStop)
                g_main_loop_quit(fake->m_pLoop);
            // The source stays attached until the loop quits.
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(watch, context);
    // Once attached, the context holds its own reference.
    g_source_unref(watch);
    m_fReady = true;
    // Blocks until the timeout callback sees m_fStop and quits the loop; cleanup then undoes the
    // setup in reverse.
    g_main_loop_run(m_pLoop);
    if (bus != nullptr)
        g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(m_pLoop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
