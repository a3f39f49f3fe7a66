#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

/// A umockdev testbed of serial adapters: each tty's /dev node is a pseudo-terminal whose master
/// the test holds, and the tty ioctls the program makes on the node (TIOCEXCL, TCGETS2, TCSETS2,
/// FIONREAD ...) are carried out on that pseudo-terminal. The process must run under
/// LD_PRELOAD=libumockdev-preload.so.0; Mocked() says whether it does.
class CUdevTestbed {
public:
    struct SSerialDevice {
        std::string name;     ///< "ttyUSB0": the tty and its node /dev/ttyUSB0
        std::string vendor;   ///< ID_VENDOR of the USB device; empty: the property is absent
        std::string modelEnc; ///< ID_MODEL_ENC as udev writes it ("USB\\x20VH..."); empty: absent
        bool usb = true;      ///< false: a tty with no USB device above it, like a built-in port
    };

    CUdevTestbed();
    ~CUdevTestbed();
    CUdevTestbed(const CUdevTestbed&) = delete;
    CUdevTestbed& operator=(const CUdevTestbed&) = delete;

    bool Mocked() const { return m_bMock; }

    /// Adds the device; umockdev announces it with "add". Returns its node; throws std::runtime_error.
    std::string Plug(const SSerialDevice& device);
    /// The sysfs path of a plugged device's tty.
    std::string TtyPath(const std::string& name) const;
    /// The other end of the node's line; -1 when there is no such node.
    int Master(const std::string& node) const;
    /// Announces `action` for the tty of a plugged device.
    void Uevent(const std::string& name, const std::string& action);
    /// Unplugs in the kernel's order: the device leaves the device lists first, then "remove" is
    /// announced, so that whoever lists the devices on the announcement no longer finds it.
    void Unplug(const std::string& name);

    /// Output rates the program set on the node's line, in the order it set them.
    std::vector<unsigned> LineRates(const std::string& node) const;
    /// Descriptors of this process open on the line behind a device's node, unplugged or not.
    std::size_t OpenDescriptors(const std::string& name) const;

private:
    struct SPlugged {
        std::string usbPath; ///< the USB device's sysfs path; empty for a tty without one
        std::string ttyPath;
        std::string node;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    const SPlugged& _Find(const std::string& name) const;

    UMockdevTestbed* m_pTestbed = nullptr;
    bool m_bMock = false;
    int m_nNext = 0;
    std::map<std::string, SPlugged> m_Plugged;
    std::map<std::string, std::string> m_Slaves; ///< the pseudo-terminal behind each device; kept after an unplug

    mutable std::mutex m_Mutex; // guards m_Rates: the ioctl handler runs on the testbed's own thread
    std::map<std::string, std::vector<unsigned>> m_Rates;
};
