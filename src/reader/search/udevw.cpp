/*
 * Wraps libudev handles in value types. CContext, CDevice, CEnumerator and CMonitor each hold one
 * reference-counted handle: a copy takes another reference, a move takes the pointer and leaves
 * null, assignment is copy-and-swap, and the destructor drops the reference. Devices, enumerators,
 * iterators and monitors also hold a copy of their context, so the udev context lives as long as
 * anything made from it. An enumerator is given matches, then scanned, then iterated; a monitor is
 * given filters, enabled and read through receive_device. Accessors of an empty wrapper return
 * null, 0, -1 or nullopt.
 */
#include "reader/search/udevw.h"

#include <libudev.h>

#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/Convert.h"

namespace udevw {

// A copy shares the handle with one more reference; an empty context stays empty.
CContext::CContext(const CContext& other) : m_pUdev(other.m_pUdev ? udev_ref(other.m_pUdev) : nullptr) {}

// The source is left null, so its destructor releases nothing.
CContext::CContext(CContext&& other) noexcept : m_pUdev(std::exchange(other.m_pUdev, nullptr)) {}

// The parameter is already a copy or a moved value; after the swap it carries the old handle away
// and releases it.
CContext& CContext::operator=(CContext other) noexcept
{
    swap(other);
    return *this;
}

CContext::~CContext()
{
    if (m_pUdev)
        udev_unref(m_pUdev);
}

void CContext::swap(CContext& other) noexcept
{
    std::swap(m_pUdev, other.m_pUdev);
}

// The new context is created before the old one is released, so a failure leaves the old one in
// place; wrappers made earlier keep their own reference to the old context.
void CContext::New()
{
    udev* handle = udev_new();
    if (!handle)
        throw std::runtime_error("Failed to create udev context");
    if (m_pUdev)
        udev_unref(m_pUdev);
    m_pUdev = handle;
}

std::optional<CDevice> CContext::device_from_syspath(const std::string& syspath) const
{
    // udev_device_new_from_syspath returns an owned reference, which the CDevice takes over; an
    // empty context or unknown path gives nullopt.
    udev_device* device = m_pUdev ? udev_device_new_from_syspath(m_pUdev, syspath.c_str()) : nullptr;
    if (!device)
        return std::nullopt;
    return CDevice(*this, device);
}

std::optional<CDevice> CContext::char_device_from_devnum(dev_t devnum) const
{
    // 'c' asks for a character device with this number.
    udev_device* device = m_pUdev ? udev_device_new_from_devnum(m_pUdev, 'c', devnum) : nullptr;
    if (!device)
        return std::nullopt;
    return CDevice(*this, device);
}

// Takes over the given reference without adding one; callers pass a fresh reference.
CDevice::CDevice(const CContext& context, udev_device* device) : m_Context(context), m_pDevice(device) {}

CDevice::CDevice(const CDevice& other)
    : m_Context(other.m_Context), m_pDevice(other.m_pDevice ? udev_device_ref(other.m_pDevice) : nullptr)
{
}

CDevice::CDevice(CDevice&& other) noexcept
    : m_Context(std::move(other.m_Context)), m_pDevice(std::exchange(other.m_pDevice, nullptr))
{
}

CDevice& CDevice::operator=(CDevice other) noexcept
{
    swap(other);
    return *this;
}

CDevice::~CDevice()
{
    // The device first: it may still reach into its context while it goes.
    if (m_pDevice)
        udev_device_unref(m_pDevice);
}

void CDevice::swap(CDevice& other) noexcept
{
    m_Context.swap(other.m_Context);
    std::swap(m_pDevice, other.m_pDevice);
}

std::optional<CDevice> CDevice::_Borrowed(const CContext& context, udev_device* device)
{
    // libudev's parent lookups return a device owned by the child, so the extra reference lets the
    // wrapper release it like any other.
    if (!device)
        return std::nullopt;
    return CDevice(context, udev_device_ref(device));
}

// Each string belongs to the udev device and lasts only while the device does.
const char* CDevice::get_action() const { return m_pDevice ? udev_device_get_action(m_pDevice) : nullptr; }
const char* CDevice::get_subsystem() const { return m_pDevice ? udev_device_get_subsystem(m_pDevice) : nullptr; }
const char* CDevice::get_device_type() const { return m_pDevice ? udev_device_get_devtype(m_pDevice) : nullptr; }
const char* CDevice::get_device_path() const { return m_pDevice ? udev_device_get_devpath(m_pDevice) : nullptr; }
const char* CDevice::get_device_node() const { return m_pDevice ? udev_device_get_devnode(m_pDevice) : nullptr; }
const char* CDevice::get_system_path() const { return m_pDevice ? udev_device_get_syspath(m_pDevice) : nullptr; }
const char* CDevice::get_system_name() const { return m_pDevice ? udev_device_get_sysname(m_pDevice) : nullptr; }
const char* CDevice::get_driver() const { return m_pDevice ? udev_device_get_driver(m_pDevice) : nullptr; }
dev_t CDevice::get_device_num() const { return m_pDevice ? udev_device_get_devnum(m_pDevice) : 0; }

const char* CDevice::get_sysattr_value(const std::string& name) const
{
    return m_pDevice ? udev_device_get_sysattr_value(m_pDevice, name.c_str()) : nullptr;
}

const char* CDevice::get_property(const std::string& name) const
{
    return m_pDevice ? udev_device_get_property_value(m_pDevice, name.c_str()) : nullptr;
}

std::optional<CDevice> CDevice::get_parent() const
{
    return m_pDevice ? _Borrowed(m_Context, udev_device_get_parent(m_pDevice)) : std::nullopt;
}

std::optional<CDevice> CDevice::get_parent_with_subsystem_devtype(const std::string& subsystem,
                                                                  const std::string& devtype) const
{
    if (!m_pDevice)
        return std::nullopt;
    return _Borrowed(m_Context,
                     udev_device_get_parent_with_subsystem_devtype(m_pDevice, subsystem.c_str(), devtype.c_str()));
}

// Copies the udev property list, not the sysattrs; a duplicate name keeps its first value.
std::map<std::string, std::string> CDevice::get_device_attributes() const
{
    std::map<std::string, std::string> properties;
    if (!m_pDevice)
        return properties;
    for (udev_list_entry* entry = udev_device_get_properties_list_entry(m_pDevice); entry;
         entry = udev_list_entry_get_next(entry)) {
        const char* name = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        if (name && value)
            properties.emplace(name, value);
    }
    return properties;
}

bool CDevice::operator==(const CDevice& other) const
{
    const char* mine = get_device_path();
    const char* theirs = other.get_device_path();
    // Two empty devices compare equal; an empty and a non-empty one do not.
    if (!mine || !theirs)
        return mine == theirs;
    return std::string_view(mine) == theirs;
}

CEnumerator::iterator::iterator(const CContext& context, udev_list_entry* entry) : m_Context(context), m_pEntry(entry)
{
    _Settle();
}

void CEnumerator::iterator::_Settle()
{
    // Reset first, so the end iterator holds no device.
    m_Device.reset();
    // A device may go between the scan and this look at it; it is simply not part of the walk.
    for (; m_pEntry; m_pEntry = udev_list_entry_get_next(m_pEntry)) {
        const char* syspath = udev_list_entry_get_name(m_pEntry);
        if (!syspath)
            continue;
        m_Device = m_Context.device_from_syspath(syspath);
        if (m_Device)
            return;
    }
}

CEnumerator::iterator& CEnumerator::iterator::operator++()
{
    // Incrementing the end iterator does nothing.
    if (m_pEntry) {
        m_pEntry = udev_list_entry_get_next(m_pEntry);
        _Settle();
    }
    return *this;
}

CEnumerator::iterator CEnumerator::iterator::operator++(int)
{
    // The copy takes another device reference.
    iterator before = *this;
    ++*this;
    return before;
}

CEnumerator::CEnumerator(const CContext& context)
    : m_Context(context), m_pEnumerate(context ? udev_enumerate_new(context.udev_handle()) : nullptr)
{
    // An empty context also ends here, as udev_enumerate_new is not called for it.
    if (!m_pEnumerate)
        throw std::runtime_error("Failed to create udev_enumerate");
}

// A copy shares the same enumerate handle, so a match added through one applies to the other.
CEnumerator::CEnumerator(const CEnumerator& other)
    : m_Context(other.m_Context), m_pEnumerate(other.m_pEnumerate ? udev_enumerate_ref(other.m_pEnumerate) : nullptr),
      m_bScanned(other.m_bScanned)
{
}

CEnumerator::CEnumerator(CEnumerator&& other) noexcept
    : m_Context(std::move(other.m_Context)), m_pEnumerate(std::exchange(other.m_pEnumerate, nullptr)),
      m_bScanned(std::exchange(other.m_bScanned, false))
{
}

CEnumerator& CEnumerator::operator=(CEnumerator other) noexcept
{
    swap(other);
    return *this;
}

CEnumerator::~CEnumerator()
{
    if (m_pEnumerate)
        udev_enumerate_unref(m_pEnumerate);
}

void CEnumerator::swap(CEnumerator& other) noexcept
{
    m_Context.swap(other.m_Context);
    std::swap(m_pEnumerate, other.m_pEnumerate);
    std::swap(m_bScanned, other.m_bScanned);
}

void CEnumerator::match_subsystem(const std::string& subsystem)
{
    udev_enumerate_add_match_subsystem(m_pEnumerate, subsystem.c_str());
}

void CEnumerator::match_parent(const CDevice& parent)
{
    udev_enumerate_add_match_parent(m_pEnumerate, parent.get_device_handle());
}

void CEnumerator::match_sysname(const std::string& sysname)
{
    udev_enumerate_add_match_sysname(m_pEnumerate, sysname.c_str());
}

bool CEnumerator::scan_devices()
{
    // Once a scan succeeds this stays true: a failing later scan still returns true.
    if (m_pEnumerate && udev_enumerate_scan_devices(m_pEnumerate) >= 0)
        m_bScanned = true;
    return m_bScanned;
}

CEnumerator::iterator CEnumerator::begin() const
{
    // Iterating needs a successful scan_devices first.
    if (!m_bScanned)
        throw std::logic_error("Attempted to iterate over udev devices without first scanning");
    return iterator(m_Context, udev_enumerate_get_list_entry(m_pEnumerate));
}

CMonitor::CMonitor(const CContext& context)
    : m_Context(context), m_pMonitor(context ? udev_monitor_new_from_netlink(context.udev_handle(), "udev") : nullptr)
{
    if (!m_pMonitor)
        throw std::runtime_error("Failed to create udev_monitor");
}

CMonitor::CMonitor(const CMonitor& other)
    : m_Context(other.m_Context), m_pMonitor(other.m_pMonitor ? udev_monitor_ref(other.m_pMonitor) : nullptr),
      m_bEnabled(other.m_bEnabled)
{
}

CMonitor::CMonitor(CMonitor&& other) noexcept
    : m_Context(std::move(other.m_Context)), m_pMonitor(std::exchange(other.m_pMonitor, nullptr)),
      m_bEnabled(std::exchange(other.m_bEnabled, false))
{
}

CMonitor& CMonitor::operator=(CMonitor other) noexcept
{
    swap(other);
    return *this;
}

CMonitor::~CMonitor()
{
    if (m_pMonitor)
        udev_monitor_unref(m_pMonitor);
}

void CMonitor::swap(CMonitor& other) noexcept
{
    m_Context.swap(other.m_Context);
    std::swap(m_pMonitor, other.m_pMonitor);
    std::swap(m_bEnabled, other.m_bEnabled);
}

bool CMonitor::_AddFilter(const char* subsystem, const char* devtype)
{
    // A null devtype matches any type of the subsystem.
    if (!m_pMonitor || udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, subsystem, devtype) < 0)
        return false;
    // A filter added later reaches the socket only through an update.
    return !m_bEnabled || udev_monitor_filter_update(m_pMonitor) >= 0;
}

bool CMonitor::add_filter_by_subsystem(const std::string& subsystem)
{
    return _AddFilter(subsystem.c_str(), nullptr);
}

bool CMonitor::add_filter_by_subsystem_and_type(const std::string& subsystem, const std::string& devtype)
{
    return _AddFilter(subsystem.c_str(), devtype.c_str());
}

bool CMonitor::enable()
{
    if (!m_pMonitor || udev_monitor_enable_receiving(m_pMonitor) < 0)
        return false;
    m_bEnabled = true;
    return true;
}

int CMonitor::get_fd() const
{
    return m_pMonitor ? udev_monitor_get_fd(m_pMonitor) : -1;
}

std::optional<CDevice> CMonitor::receive_device() const
{
    // Nullopt when the monitor is unusable or nothing could be read; a received device is owned by
    // the wrapper.
    if (!*this)
        return std::nullopt;
    udev_device* device = udev_monitor_receive_device(m_pMonitor);
    if (!device)
        return std::nullopt;
    return CDevice(m_Context, device);
}

std::string DecodeString(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape must fit whole: "a\x20b" gives "a b", while a trailing "\x2" is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            // udev writes only hex digits here; anything else counts as -1 so that the result is still defined.
            const int value = 16 * hex_to_int(text[i + 2]) + hex_to_int(text[i + 3]);
            out += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace udevw
