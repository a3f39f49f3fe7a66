#pragma once

#include <sys/types.h>

#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <string>

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_list_entry;
struct udev_monitor;

/// Owning wrappers over libudev: each object holds its own references and drops them when it goes;
/// copies take new references, moves steal them.
namespace udevw {

class CDevice;

/// One libudev context; empty until New.
class CContext {
public:
    CContext() = default;
    CContext(const CContext& other);
    CContext(CContext&& other) noexcept;
    CContext& operator=(CContext other) noexcept;
    ~CContext();

    /// Throws std::runtime_error when libudev cannot make a context.
    void New();
    std::optional<CDevice> device_from_syspath(const std::string& syspath) const;
    std::optional<CDevice> char_device_from_devnum(dev_t devnum) const;

    udev* udev_handle() const { return m_pUdev; }
    explicit operator bool() const { return m_pUdev != nullptr; }
    void swap(CContext& other) noexcept;

private:
    udev* m_pUdev = nullptr;
};

/// One device with the context it came from. The getters return libudev's own strings (null when
/// absent), valid while this object lives.
class CDevice {
public:
    /// Takes over `device`, which must carry a reference of its own.
    CDevice(const CContext& context, udev_device* device);
    CDevice(const CDevice& other);
    CDevice(CDevice&& other) noexcept;
    CDevice& operator=(CDevice other) noexcept;
    ~CDevice();

    const char* get_action() const;
    const char* get_subsystem() const;
    const char* get_device_type() const;
    const char* get_device_path() const;
    const char* get_device_node() const;
    const char* get_system_path() const;
    const char* get_system_name() const;
    const char* get_driver() const;
    dev_t get_device_num() const;
    const char* get_sysattr_value(const std::string& name) const;
    const char* get_property(const std::string& name) const;
    std::optional<CDevice> get_parent() const;
    std::optional<CDevice> get_parent_with_subsystem_devtype(const std::string& subsystem,
                                                             const std::string& devtype) const;
    /// Every property of the device by name.
    std::map<std::string, std::string> get_device_attributes() const;

    udev_device* get_device_handle() const { return m_pDevice; }
    explicit operator bool() const { return m_Context && m_pDevice != nullptr; }
    void swap(CDevice& other) noexcept;

    /// The same device: equal device paths.
    bool operator==(const CDevice& other) const;
    bool operator!=(const CDevice& other) const { return !(*this == other); }

private:
    /// A device libudev lends without a reference of its own (a parent).
    static std::optional<CDevice> _Borrowed(const CContext& context, udev_device* device);

    CContext m_Context;
    udev_device* m_pDevice = nullptr;
};

/// A search of the devices; iterate only after scan_devices.
class CEnumerator {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CDevice;
        using difference_type = std::ptrdiff_t;
        using pointer = const CDevice*;
        using reference = const CDevice&;

        iterator() = default;
        iterator(const CContext& context, udev_list_entry* entry);

        /// Throws std::bad_optional_access at the end.
        reference operator*() const { return m_Device.value(); }
        pointer operator->() const { return &m_Device.value(); }
        iterator& operator++();
        iterator operator++(int);
        bool operator==(const iterator& other) const { return m_pEntry == other.m_pEntry; }
        bool operator!=(const iterator& other) const { return m_pEntry != other.m_pEntry; }

    private:
        /// Moves to the first entry from m_pEntry on whose device can be made.
        void _Settle();

        CContext m_Context;
        udev_list_entry* m_pEntry = nullptr;
        std::optional<CDevice> m_Device;
    };

    /// Throws std::runtime_error when libudev cannot make the search.
    explicit CEnumerator(const CContext& context);
    CEnumerator(const CEnumerator& other);
    CEnumerator(CEnumerator&& other) noexcept;
    CEnumerator& operator=(CEnumerator other) noexcept;
    ~CEnumerator();

    void match_subsystem(const std::string& subsystem);
    void match_parent(const CDevice& parent);
    void match_sysname(const std::string& sysname);
    /// False when the scan failed; iterating then throws.
    bool scan_devices();

    /// Throws std::logic_error before a successful scan_devices.
    iterator begin() const;
    iterator end() const { return {}; }
    void swap(CEnumerator& other) noexcept;

private:
    CContext m_Context;
    udev_enumerate* m_pEnumerate = nullptr;
    bool m_bScanned = false;
};

/// The udev daemon's announcements of devices added and removed.
class CMonitor {
public:
    /// Throws std::runtime_error when libudev cannot make the monitor.
    explicit CMonitor(const CContext& context);
    CMonitor(const CMonitor& other);
    CMonitor(CMonitor&& other) noexcept;
    CMonitor& operator=(CMonitor other) noexcept;
    ~CMonitor();

    bool add_filter_by_subsystem(const std::string& subsystem);
    bool add_filter_by_subsystem_and_type(const std::string& subsystem, const std::string& devtype);
    bool enable();
    int get_fd() const;
    /// The next announced device; none when nothing is waiting (the socket does not block).
    std::optional<CDevice> receive_device() const;

    explicit operator bool() const { return m_Context && m_pMonitor != nullptr && m_bEnabled; }
    void swap(CMonitor& other) noexcept;

private:
    bool _AddFilter(const char* subsystem, const char* devtype);

    CContext m_Context;
    udev_monitor* m_pMonitor = nullptr;
    bool m_bEnabled = false;
};

/// Undoes udev's \xNN escapes (ID_MODEL_ENC writes a blank as \x20); a backslash that does not
/// start one is kept as it is.
std::string DecodeString(const std::string& text);

} // namespace udevw
