/*
 * Emulates serial adapters in a umockdev testbed: Plug writes records for a USB device, its
 * interface and its tty, or for a lone tty, and attaches an ioctl handler to the tty's /dev node.
 * OnIoctl runs on the testbed's thread, carries each request out on the node's pseudo-terminal and
 * logs each accepted line-setting rate in m_Rates under m_Mutex. m_Plugged gives Uevent, TtyPath
 * and Unplug each tty's sysfs paths; m_Slaves keeps the slave path for OpenDescriptors.
 */
#include "CUdevTestbed.h"

// termios2 to read any rate; <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr const char* kPlatformRoot = "/devices/platform/serial8250";

// Builds one umockdev record in text form: P is the sysfs path, N the node name, E a property, A
// an attribute; major 188, minor 0 ends in "A: dev=188:0".
std::string TtyDescription(const std::string& name, const std::string& path, int major, int minor)
{
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    return "P: " + path + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name +
           "\nE: MAJOR=" + std::to_string(major) + "\nE: MINOR=" + std::to_string(minor) + "\nA: dev=" + number +
           "\n";
}

// Returns three records split by blank lines, the USB device, its interface and the tty, and hands
// the device and tty paths back through usbPath and ttyPath.
std::string UsbDescription(const CUdevTestbed::SSerialDevice& device, int index, std::string& usbPath,
                           std::string& ttyPath)
{
    // Index 0 gives port 1-1, interface 1-1:1.0 and, for ttyUSB0, a tty path ending
    // 1-1:1.0/ttyUSB0/tty/ttyUSB0.
    const std::string port = "1-" + std::to_string(index + 1);
    usbPath = std::string(kUsbRoot) + "/" + port;
    const std::string interface = usbPath + "/" + port + ":1.0";
    ttyPath = interface + "/" + device.name + "/tty/" + device.name;
    std::string text = "P: " + usbPath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    if (!device.vendor.empty())
        text += "E: ID_VENDOR=" + device.vendor + "\n";
    if (!device.modelEnc.empty())
        text += "E: ID_MODEL_ENC=" + device.modelEnc + "\n";
    text += "\nP: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n";
    return text + "\n" + TtyDescription(device.name, ttyPath, 188, index);
}

// A lone tty sits under one fixed platform folder with minor 64 plus the index; usbPath stays
// empty, which Plug and Unplug read as no USB device.
std::string PlatformDescription(const CUdevTestbed::SSerialDevice& device, int index, std::string& ttyPath)
{
    ttyPath = std::string(kPlatformRoot) + "/tty/" + device.name;
    return TtyDescription(device.name, ttyPath, 4, 64 + index);
}

// The three line-setting requests: set now, set after output drains, set after draining and
// flushing input.
bool SetsLine(unsigned long request)
{
    return request == TCSETS2 || request == TCSETSW2 || request == TCSETSF2;
}

/// The output rate a line-setting request asks for; 0 when its argument cannot be read.
unsigned RequestedRate(UMockdevIoctlClient* client)
{
    // The argument is a pointer into the calling process; resolving it fetches the termios2-sized
    // block there.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(termios2), nullptr);
    if (!data)
        return 0;
    termios2 t{};
    std::memcpy(&t, data->data, sizeof(t));
    g_object_unref(data);
    return t.c_ospeed;
}

} // namespace

CUdevTestbed::CUdevTestbed()
{
    m_pTestbed = umockdev_testbed_new();
    // Asked only now: the answer is cached, and it is true only once a testbed exists.
    m_bMock = umockdev_in_mock_environment();
}

CUdevTestbed::~CUdevTestbed()
{
    g_object_unref(m_pTestbed);
}

std::string CUdevTestbed::Plug(const SSerialDevice& device)
{
    if (!m_bMock)
        throw std::runtime_error("not in a umockdev testbed: run under LD_PRELOAD=libumockdev-preload.so.0");
    // m_nNext only grows, so indexes, ports and minors are not reused after an unplug.
    const int index = m_nNext++;
    SPlugged plugged;
    plugged.node = "/dev/" + device.name;
    const std::string text = device.usb ? UsbDescription(device, index, plugged.usbPath, plugged.ttyPath)
                                        : PlatformDescription(device, index, plugged.ttyPath);
    // The records use paths from /devices; the stored copies carry /sys ahead, the form later
    // given to the uevent and remove calls.
    plugged.usbPath = plugged.usbPath.empty() ? "" : "/sys" + plugged.usbPath;
    plugged.ttyPath = "/sys" + plugged.ttyPath;

    // Attached before the device exists: umockdev announces it at once, and a program that opens
    // it on that announcement must already find its ioctls working.
    GError* error = nullptr;
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    const bool attached = umockdev_testbed_attach_ioctl(m_pTestbed, plugged.node.c_str(), handler, &error);
    g_object_unref(handler);
    if (!attached) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("attach_ioctl " + plugged.node + ": " + message);
    }
    if (!umockdev_testbed_add_from_string(m_pTestbed, text.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("add_from_string: " + message);
    }
    // Without an open master with a pty name no slave is recorded, and OpenDescriptors then counts
    // 0 for this device.
    char slave[128];
    const int master = umockdev_testbed_get_dev_fd(m_pTestbed, plugged.node.c_str());
    if (master >= 0 && ::ptsname_r(master, slave, sizeof(slave)) == 0)
        m_Slaves[device.name] = slave;
    m_Plugged[device.name] = plugged;
    return plugged.node;
}

int CUdevTestbed::Master(const std::string& node) const
{
    return umockdev_testbed_get_dev_fd(m_pTestbed, node.c_str());
}

std::string CUdevTestbed::TtyPath(const std::string& name) const
{
    return _Find(name).ttyPath;
}

const CUdevTestbed::SPlugged& CUdevTestbed::_Find(const std::string& name) const
{
    const auto found = m_Plugged.find(name);
    if (found == m_Plugged.end())
        throw std::runtime_error("no device " + name + " is plugged");
    return found->second;
}

void CUdevTestbed::Uevent(const std::string& name, const std::string& action)
{
    umockdev_testbed_uevent(m_pTestbed, _Find(name).ttyPath.c_str(), action.c_str());
}

void CUdevTestbed::Unplug(const std::string& name)
{
    const SPlugged plugged = _Find(name);
    // The class link is what a listing of the tty devices walks; the device's own folder, which the
    // announcement is made from, stays until the announcement is out.
    gchar* root = umockdev_testbed_get_root_dir(m_pTestbed);
    const std::string link = std::string(root) + "/sys/class/tty/" + name;
    g_free(root);
    ::unlink(link.c_str());
    umockdev_testbed_uevent(m_pTestbed, plugged.ttyPath.c_str(), "remove");
    // A USB adapter is removed by its USB device path, the branch its tty lies in; a lone tty by
    // its own path.
    umockdev_testbed_remove_device(m_pTestbed, (plugged.usbPath.empty() ? plugged.ttyPath : plugged.usbPath).c_str());
    m_Plugged.erase(name);
}

// Counts /proc/self/fd entries whose link target equals the recorded slave path; an unreadable
// link yields an empty path and does not count.
std::size_t CUdevTestbed::OpenDescriptors(const std::string& name) const
{
    const auto slave = m_Slaves.find(name);
    if (slave == m_Slaves.end())
        return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == slave->second)
            ++count;
    }
    return count;
}

std::vector<unsigned> CUdevTestbed::LineRates(const std::string& node) const
{
    std::lock_guard lock(m_Mutex);
    const auto found = m_Rates.find(node);
    return found == m_Rates.end() ? std::vector<unsigned>{} : found->second;
}

gboolean CUdevTestbed::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // umockdev 0.17 answers every ioctl on an emulated node with ENOTTY unless a handler takes it;
    // carried out on the real pseudo-terminal, the program's line settings reach the master.
    auto* testbed = static_cast<CUdevTestbed*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // The rate is read before the request runs, from the argument the program passed.
    const unsigned rate = SetsLine(request) ? RequestedRate(client) : 0;
    int err = 0;
    const int result = umockdev_ioctl_client_execute(client, &err, nullptr);
    // Only settings the pseudo-terminal accepted are recorded, keyed by the node the client names,
    // which LineRates is asked with.
    if (result == 0 && SetsLine(request)) {
        std::lock_guard lock(testbed->m_Mutex);
        testbed->m_Rates[umockdev_ioctl_client_get_devnode(client)].push_back(rate);
    }
    // The program sees the real result and, only on failure, its errno; TRUE tells umockdev this
    // handler answered.
    umockdev_ioctl_client_complete(client, result, result < 0 ? err : 0);
    return TRUE;
}
