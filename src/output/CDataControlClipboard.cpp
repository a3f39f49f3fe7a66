/*
 * Owns a private Wayland connection and uses it to hold the clipboard selection through a
 * data-control manager. Connect runs _Setup, which binds the manager and a seat found by the
 * registry listener and asks for a data device. It then hands the display fd to the GLib loop.
 * Each Take creates a fresh source, offers the text under several MIME types and makes it the
 * selection. The static listeners then serve _OnSend requests from m_sText and record cancellation
 * in m_sLost. Any connection failure lands once in m_sBroken, and every later call reports that
 * reason.
 */
#include "output/CDataControlClipboard.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>

#include <glibmm/main.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include "core/CDebugLog.h"
#include "output/DataControlProtocol.h"

namespace {

constexpr const char* kDataControlClipboardLog = "clipboard";
// Every name a program may ask plain text by; the key text is UTF-8, which covers the older names.
constexpr const char* kMimeTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

/// Writes all of `text` to a pipe a reader may close early: its SIGPIPE must not end the program.
void _WriteAll(int fd, const std::string& text)
{
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::size_t done = 0;
    bool broken = false;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write also stops the loop, but only EPIPE leaves a SIGPIPE pending that
            // has to be consumed.
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (broken) {
        // The signal the failed write raised is taken here, before the old mask comes back.
        const timespec none{0, 0};
        // The zero timeout makes this a poll: it takes the pending SIGPIPE if there is one and
        // otherwise returns at once. It retries only when interrupted.
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

long _MsSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

} // namespace

// The constructor is private, so instances exist only through Connect. If _Setup fails, the
// unique_ptr destructor frees whatever _Setup had already created.
std::unique_ptr<CDataControlClipboard> CDataControlClipboard::Connect(const std::string& displayName, std::string& why)
{
    std::unique_ptr<CDataControlClipboard> clipboard(new CDataControlClipboard());
    if (!clipboard->_Setup(displayName, why))
        return nullptr;
    return clipboard;
}

bool CDataControlClipboard::_Setup(const std::string& displayName, std::string& why)
{
    // Passing null makes libwayland use the default display from the environment.
    m_pDisplay = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!m_pDisplay) {
        why = std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno);
        return false;
    }
    // Static because libwayland keeps the listener pointer for the registry's whole life.
    static const wl_registry_listener listener = {&CDataControlClipboard::_OnGlobal,
                                                  &CDataControlClipboard::_OnGlobalRemove};
    m_pRegistry = wl_display_get_registry(m_pDisplay);
    wl_registry_add_listener(m_pRegistry, &listener, this);
    // This round trip delivers every global to _OnGlobal before the protocol and the seat are
    // checked.
    if (wl_display_roundtrip(m_pDisplay) < 0) {
        why = "the Wayland compositor did not answer";
        return false;
    }
    if (!m_pProtocol) {
        why = "the compositor offers no data-control protocol";
        return false;
    }
    if (!m_nSeatName) {
        why = "the compositor has no seat";
        return false;
    }
    m_pManager = static_cast<wl_proxy*>(
        wl_registry_bind(m_pRegistry, m_nManagerName, m_pProtocol->manager, 1));
    m_pSeat = static_cast<wl_proxy*>(wl_registry_bind(m_pRegistry, m_nSeatName, &wl_seat_interface, 1));
    // Creating the device passes a null placeholder for the new id, followed by the seat it
    // serves.
    m_pDevice = wl_proxy_marshal_flags(m_pManager, DataControl::kManagerGetDataDevice, m_pProtocol->device, 1, 0,
                                       nullptr, m_pSeat);
    // The entries must follow the device interface's event order. The fourth event is sent to the
    // same empty handler as the selection.
    static const void* const deviceListener[] = {
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnDataOffer),
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnSelection),
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnFinished),
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnSelection),
    };
    wl_proxy_add_listener(m_pDevice, reinterpret_cast<void (**)(void)>(const_cast<void**>(deviceListener)), this);
    // A second round trip makes a device the compositor rejects fail here rather than later.
    if (wl_display_roundtrip(m_pDisplay) < 0) {
        why = "the Wayland compositor refused the data-control device";
        return false;
    }
    // From here on the GLib loop reads the display; _OnIo returning false removes this watch.
    m_Watch = Glib::signal_io().connect(sigc::mem_fun(*this, &CDataControlClipboard::_OnIo),
                                        wl_display_get_fd(m_pDisplay),
                                        Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP | Glib::IOCondition::IO_ERR);
    return true;
}

// The watch goes first so that no dispatch can run while the proxies are being destroyed.
CDataControlClipboard::~CDataControlClipboard()
{
    m_Watch.disconnect();
    if (!m_pDisplay)
        return;
    // The compositor forgets every object of a connection that goes; only the client side is freed.
    if (m_pSource)
        wl_proxy_destroy(m_pSource);
    if (m_pDevice)
        wl_proxy_destroy(m_pDevice);
    if (m_pSeat)
        wl_proxy_destroy(m_pSeat);
    if (m_pManager)
        wl_proxy_destroy(m_pManager);
    if (m_pRegistry)
        wl_registry_destroy(m_pRegistry);
    wl_display_disconnect(m_pDisplay);
}

std::string CDataControlClipboard::ProtocolName() const
{
    // The protocol is recognised by its address: the first table entry is the ext protocol.
    if (m_pProtocol == &kDataControlProtocols[0])
        return "ext-data-control-v1";
    return "wlr-data-control-unstable-v1";
}

// Each call creates a new source even for the same text, and clears m_sLost so Holds reports the
// new selection.
bool CDataControlClipboard::Take(const Glib::ustring& text, std::string& why)
{
    // Once the connection is broken nothing more is sent; the first failure reason is reported
    // instead.
    if (!m_sBroken.empty()) {
        why = m_sBroken;
        return false;
    }
    wl_proxy* source =
        wl_proxy_marshal_flags(m_pManager, DataControl::kManagerCreateDataSource, m_pProtocol->source, 1, 0, nullptr);
    if (!source) {
        why = "no data source";
        return false;
    }
    static const void* const sourceListener[] = {
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnSend),
        reinterpret_cast<const void*>(&CDataControlClipboard::_OnCancelled),
    };
    wl_proxy_add_listener(source, reinterpret_cast<void (**)(void)>(const_cast<void**>(sourceListener)), this);
    for (const char* mime : kMimeTypes)
        wl_proxy_marshal_flags(source, DataControl::kSourceOffer, nullptr, 1, 0, mime);
    wl_proxy_marshal_flags(m_pDevice, DataControl::kDeviceSetSelection, nullptr, 1, 0, source);
    // The old source is let go once the new one is the selection, so no moment has none.
    _DestroySource();
    m_pSource = source;
    m_sText = text.raw();
    m_sLost.clear();
    m_tTaken = std::chrono::steady_clock::now();
    // Flushes at once so the selection request leaves without waiting for the next pass of the
    // loop.
    return _Flush(why);
}

// When the source is gone after a cancel, `why` is m_sLost; it carries the time since Take, for
// example "after 12 ms".
bool CDataControlClipboard::Holds(std::string& why) const
{
    if (!m_sBroken.empty()) {
        why = m_sBroken;
        return false;
    }
    if (m_pSource)
        return true;
    why = m_sLost;
    return false;
}

bool CDataControlClipboard::_Flush(std::string& why)
{
    // A full buffer is sent by the next pass of the loop; anything else ends the connection.
    if (wl_display_flush(m_pDisplay) < 0 && errno != EAGAIN) {
        _Broken(std::string("the connection to the compositor failed: ") + std::strerror(errno));
        why = m_sBroken;
        return false;
    }
    return true;
}

// Dispatching reads events and runs the listeners. The flush afterwards sends any requests they
// queued, such as offer destroys.
bool CDataControlClipboard::_OnIo(Glib::IOCondition)
{
    if (wl_display_dispatch(m_pDisplay) < 0) {
        _Broken(std::string("the connection to the compositor was lost: ") +
                std::strerror(wl_display_get_error(m_pDisplay)));
        return false;
    }
    std::string why;
    _Flush(why);
    // A false return detaches the watch, so a broken connection is never polled again.
    return m_sBroken.empty();
}

void CDataControlClipboard::_Broken(const std::string& why)
{
    // Only the first reason is kept, so later failures do not hide the cause.
    if (!m_sBroken.empty())
        return;
    m_sBroken = why;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, kDataControlClipboardLog, "%s: %s", ProtocolName().c_str(), why.c_str());
}

void CDataControlClipboard::_DestroySource()
{
    if (m_pSource)
        wl_proxy_marshal_flags(m_pSource, DataControl::kSourceDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    m_pSource = nullptr;
}

void CDataControlClipboard::_OnGlobal(void* self, wl_registry*, uint32_t name, const char* interface, uint32_t)
{
    auto& c = *static_cast<CDataControlClipboard*>(self);
    const std::string_view found(interface);
    // Only the first seat announced is used.
    if (found == "wl_seat" && c.m_nSeatName == 0) {
        c.m_nSeatName = name;
        return;
    }
    for (const SDataControlProtocol& protocol : kDataControlProtocols) {
        if (found != protocol.managerName)
            continue;
        // The standard protocol wins whatever order the globals come in.
        if (!c.m_pProtocol || &protocol < c.m_pProtocol) {
            c.m_pProtocol = &protocol;
            c.m_nManagerName = name;
        }
    }
}

void CDataControlClipboard::_OnGlobalRemove(void* self, wl_registry*, uint32_t name)
{
    auto& c = *static_cast<CDataControlClipboard*>(self);
    // A later roundtrip or dispatch can deliver this; it breaks the connection whether the seat or
    // the manager went.
    if (name == c.m_nSeatName || name == c.m_nManagerName)
        c._Broken("the compositor withdrew the seat or the data-control protocol");
}

void CDataControlClipboard::_OnDataOffer(void*, wl_proxy*, wl_proxy* offer)
{
    // What others put on the clipboard is not read here.
    wl_proxy_marshal_flags(offer, DataControl::kOfferDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
}

void CDataControlClipboard::_OnSelection(void*, wl_proxy*, wl_proxy*)
{
}

void CDataControlClipboard::_OnFinished(void* self, wl_proxy*)
{
    static_cast<CDataControlClipboard*>(self)->_Broken("the compositor ended the data-control device");
}

// The text is written only to the current source; a request for any other source gets an empty
// stream. The fd belongs to this client and is closed either way.
void CDataControlClipboard::_OnSend(void* self, wl_proxy* source, const char*, int32_t fd)
{
    auto& c = *static_cast<CDataControlClipboard*>(self);
    if (source == c.m_pSource)
        _WriteAll(fd, c.m_sText);
    ::close(fd);
}

void CDataControlClipboard::_OnCancelled(void* self, wl_proxy* source)
{
    auto& c = *static_cast<CDataControlClipboard*>(self);
    // Only the current source can hear of anything: the older ones are destroyed as they are replaced.
    if (source != c.m_pSource)
        return;
    // The elapsed time in the message shows how soon another program took the selection.
    c.m_sLost = "the compositor cancelled the selection after " + std::to_string(_MsSince(c.m_tTaken)) + " ms";
    c._DestroySource();
}
