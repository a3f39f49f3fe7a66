/*
 * Emulates /dev/uinput in a umockdev testbed: AddDevice adds the node and connects one handler's
 * ioctl, write and read signals, through static trampolines, to HandleIoctl, HandleWrite and
 * HandleRead, which run on the testbed's worker thread. Those handlers and the test share the log,
 * the injected failures, the queue of events to read and the created flag, all under m_mutex. A
 * test sets failures and queues events, lets the program run, then checks Log, WriteTimes and
 * LastEventSeconds; AddDevice or AddDeadNode must come before the program opens the node.
 */
#include "CUinputMock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <linux/uinput.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kUinputDevice =
    "P: /devices/virtual/misc/uinput\n"
    "N: uinput\n"
    "E: SUBSYSTEM=misc\n"
    "E: DEVNAME=/dev/uinput\n"
    "A: dev=10:223\n";

// Key presses (1), releases (0) and a plain SYN_REPORT get short forms, e.g. EV_KEY, code 30,
// value 1 gives "down 30"; anything else, such as a key value of 2, is spelled out by number.
std::string DescribeEvent(const input_event& ev)
{
    if (ev.type == EV_KEY && (ev.value == 0 || ev.value == 1))
        return (ev.value == 1 ? "down " : "up ") + std::to_string(ev.code);
    if (ev.type == EV_SYN && ev.code == SYN_REPORT && ev.value == 0)
        return "syn";
    return "event " + std::to_string(ev.type) + " " + std::to_string(ev.code) + " " +
           std::to_string(ev.value);
}

}  // namespace

CUinputMock::CUinputMock()
{
    m_pTestbed = umockdev_testbed_new();
    // Asked only now: the answer is cached, and it is true only once a testbed exists.
    m_bMock = umockdev_in_mock_environment();
}

CUinputMock::~CUinputMock()
{
    g_object_unref(m_pTestbed);
}

// Prints the reason each time the preload is missing, so callers need only return false.
bool CUinputMock::_CheckMock() const
{
    if (!m_bMock)
        std::fprintf(stderr, "not in a umockdev testbed: run under LD_PRELOAD=libumockdev-preload.so.0\n");
    return m_bMock;
}

bool CUinputMock::AddDevice()
{
    if (!_CheckMock())
        return false;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_pTestbed, kUinputDevice, &error)) {
        std::fprintf(stderr, "add_from_string: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler, "handle-write", G_CALLBACK(OnWrite), this);
    g_signal_connect(handler, "handle-read", G_CALLBACK(OnRead), this);
    const bool attached = umockdev_testbed_attach_ioctl(m_pTestbed, "/dev/uinput", handler, &error);
    g_object_unref(handler);
    if (!attached) {
        std::fprintf(stderr, "attach_ioctl: %s\n", error->message);
        g_error_free(error);
    }
    return attached;
}

bool CUinputMock::AddDeadNode()
{
    if (!_CheckMock())
        return false;
    // The socket is bound at dev/uinput under the testbed root, where the node would be.
    gchar* root = umockdev_testbed_get_root_dir(m_pTestbed);
    const std::filesystem::path dev = std::filesystem::path(root) / "dev";
    g_free(root);
    std::error_code ec;
    std::filesystem::create_directories(dev, ec);
    if (ec)
        return false;
    // Opening a socket's name fails with ENXIO in any mode, as a node whose driver is gone does.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dev / "uinput").string();
    // sun_path must hold the path and its terminator, so a path as long as the array or longer is
    // refused.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

void CUinputMock::FailIoctl(unsigned long request, int err)
{
    std::lock_guard lock(m_mutex);
    // err 0 sets the request to 0, clearing the setting; a set failure fires once, as HandleIoctl
    // resets it afterwards.
    m_nFailRequest = err != 0 ? request : 0;
    m_nFailRequestErr = err;
}

void CUinputMock::FailWrites(std::size_t skip, std::size_t count, int err)
{
    std::lock_guard lock(m_mutex);
    // E.g. skip 2, count 1: writes one and two are not failed on purpose, each lowering
    // m_nWriteSkip, and write three fails and uses up the count.
    m_nWriteSkip = skip;
    m_nWriteFailCount = count;
    m_nWriteErr = err;
}

void CUinputMock::QueueEvent(uint16_t type, uint16_t code, int32_t value)
{
    std::lock_guard lock(m_mutex);
    m_toRead.push_back({type, code, value});
}

void CUinputMock::Note(const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(entry);
}

std::vector<std::string> CUinputMock::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void CUinputMock::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::size_t CUinputMock::CountDeviceDescriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("/dev/pts/"))
            ++count;
    }
    return count;
}

std::vector<std::chrono::steady_clock::time_point> CUinputMock::WriteTimes() const
{
    std::lock_guard lock(m_mutex);
    return m_writeTimes;
}

long CUinputMock::LastEventSeconds() const
{
    std::lock_guard lock(m_mutex);
    return m_nLastEventSeconds;
}

// Each trampoline forwards to the member handler and returns TRUE, so umockdev treats every
// request as answered here.
gboolean CUinputMock::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    static_cast<CUinputMock*>(self)->HandleIoctl(client);
    return TRUE;
}

gboolean CUinputMock::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    static_cast<CUinputMock*>(self)->HandleWrite(client);
    return TRUE;
}

gboolean CUinputMock::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    static_cast<CUinputMock*>(self)->HandleRead(client);
    return TRUE;
}

void CUinputMock::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // A by-value argument sits in the pointer-sized buffer.
    const long value = *reinterpret_cast<const long*>(arg->data);

    std::lock_guard lock(m_mutex);
    std::string entry;
    switch (request) {
    case UI_SET_EVBIT:
        entry = "evbit " + std::to_string(value);
        break;
    case UI_SET_KEYBIT:
        entry = "keybit " + std::to_string(value);
        break;
    case UI_SET_LEDBIT:
        entry = "ledbit " + std::to_string(value);
        break;
    case UI_DEV_SETUP: {
        GError* error = nullptr;
        // UI_DEV_SETUP passes a pointer, so the uinput_setup it points at is fetched from the
        // calling process before it is read.
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(uinput_setup), &error);
        if (data == nullptr) {
            entry = std::string("setup unreadable: ") + error->message;
            g_error_free(error);
            break;
        }
        uinput_setup setup{};
        std::memcpy(&setup, data->data, sizeof(setup));
        g_object_unref(data);
        char text[160];
        // %.*s stops at UINPUT_MAX_NAME_SIZE characters, as the name need not end in a zero byte.
        std::snprintf(text, sizeof(text), "setup name=%.*s bus=%u vendor=%04x product=%04x version=%u ff=%u",
                      UINPUT_MAX_NAME_SIZE, setup.name, setup.id.bustype, setup.id.vendor,
                      setup.id.product, setup.id.version, setup.ff_effects_max);
        entry = text;
        break;
    }
    case UI_DEV_CREATE:
        entry = "create";
        break;
    case UI_DEV_DESTROY:
        entry = "destroy";
        break;
    // Any other request is logged by its hex number and refused with EINVAL, before and regardless
    // of any failure set with FailIoctl.
    default: {
        char text[40];
        std::snprintf(text, sizeof(text), "ioctl %#lx", request);
        m_log.push_back(text);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    }

    // An injected failure logs the entry with FAILED, leaves m_bCreated as it was and clears
    // itself.
    if (m_nFailRequest == request) {
        m_log.push_back(entry + " FAILED");
        const int err = m_nFailRequestErr;
        m_nFailRequest = 0;
        umockdev_ioctl_client_complete(client, -1, err);
        return;
    }
    m_log.push_back(entry);
    if (request == UI_DEV_CREATE)
        m_bCreated = true;
    else if (request == UI_DEV_DESTROY)
        m_bCreated = false;
    umockdev_ioctl_client_complete(client, 0, 0);
}

void CUinputMock::HandleWrite(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const long length = static_cast<long>(arg->data_len);

    std::lock_guard lock(m_mutex);
    // Only writes of exactly one input_event are taken; any other size is logged and refused
    // before the injected failures count it.
    if (length != static_cast<long>(sizeof(input_event))) {
        m_log.push_back("write of " + std::to_string(length) + " bytes");
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    input_event ev{};
    std::memcpy(&ev, arg->data, sizeof(ev));
    const std::string entry = DescribeEvent(ev);

    // Injected failures start once the skip count is used up; with err 0 the write reports half
    // its length, a short write, e.g. 12 for a 24-byte event.
    if (m_nWriteSkip == 0 && m_nWriteFailCount > 0) {
        --m_nWriteFailCount;
        m_log.push_back(entry + " FAILED");
        if (m_nWriteErr == 0)
            umockdev_ioctl_client_complete(client, length / 2, 0);
        else
            umockdev_ioctl_client_complete(client, -1, m_nWriteErr);
        return;
    }
    // Skips count any well-sized write, even one refused below because no device was created.
    if (m_nWriteSkip > 0)
        --m_nWriteSkip;
    // The kernel refuses events for a device that does not exist yet.
    if (!m_bCreated) {
        m_log.push_back(entry + " FAILED");
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    m_log.push_back(entry);
    // Only accepted events are timed and stamped; input_event_sec is the seconds the program wrote
    // into the event.
    m_writeTimes.push_back(std::chrono::steady_clock::now());
    m_nLastEventSeconds = ev.input_event_sec;
    umockdev_ioctl_client_complete(client, length, 0);
}

void CUinputMock::HandleRead(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(m_mutex);
    // Like the kernel's device: whole events only, and EAGAIN on the non-blocking descriptor when none wait.
    std::size_t count = 0;
    // Only whole events fit: a buffer of two and a half events takes two, and the rest of the
    // queue waits for the next read.
    const std::size_t room = static_cast<std::size_t>(arg->data_len) / sizeof(input_event);
    for (; count < room && count < m_toRead.size(); ++count) {
        input_event ev{};
        ev.type = static_cast<uint16_t>(m_toRead[count][0]);
        ev.code = static_cast<uint16_t>(m_toRead[count][1]);
        ev.value = m_toRead[count][2];
        umockdev_ioctl_data_update(arg, count * sizeof(ev), reinterpret_cast<guint8*>(&ev), sizeof(ev));
    }
    // Delivered events leave the queue in order, so a later read starts with the first one not
    // delivered.
    m_toRead.erase(m_toRead.begin(), m_toRead.begin() + static_cast<std::ptrdiff_t>(count));
    if (count == 0)
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
    else
        umockdev_ioctl_client_complete(client, static_cast<long>(count * sizeof(input_event)), 0);
}
