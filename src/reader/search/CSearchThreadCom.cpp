#include "reader/search/CSearchThread.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/CDebugLog.h"
#include "reader/search/udevw.h"

namespace {

const char* const kMakerVendors[] = {"Vrnhlt", "VH", "Varnholt", "FTDI"};

struct SProductModel {
    const char* product;
    ReaderModel model;
};

const SProductModel kProductModels[] = {
    {"USB Varnholt RFID Adapter", RM_Q7_RD_ALL},
    {"USB VH Mifare Adapter", RM_Q7_USB_MF},
    {"USB Varnholt Adapter Q-7 EHR", RM_Q7_EHR},
    {"USB VH KP-24 Adapter", RM_KP2400},
};

// A flood of announcements is cut off here; the rebuild it asks for looks at every device anyway.
constexpr int kMaxMonitorBatch = 256;

/// One of the maker's USB serial devices, as a rebuild finds it.
struct SComDevice {
    const char* node;
    ReaderModel hint;
};

bool _Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

/// The vendor string of the USB device a tty belongs to; null when it is no USB device or has none.
const char* _UsbVendor(const udevw::CDevice& tty, std::optional<udevw::CDevice>& usb)
{
    usb = tty.get_parent_with_subsystem_devtype("usb", "usb_device");
    return usb ? usb->get_property("ID_VENDOR") : nullptr;
}

std::optional<SComDevice> _MakerDevice(const udevw::CDevice& tty)
{
    const char* node = tty.get_device_node();
    if (!node)
        return std::nullopt;
    std::optional<udevw::CDevice> usb;
    const char* vendor = _UsbVendor(tty, usb);
    if (!vendor)
        return std::nullopt;
    if (!CSearchThread::IsVarnholtVendor(vendor)) {
        if (g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, "search", "unknown usb (port=\"%s\", vendor=\"%s\")", node, vendor);
        return std::nullopt;
    }
    const char* product = usb->get_property("ID_MODEL_ENC");
    return SComDevice{node, product ? CSearchThread::GetReaderModelByName(udevw::DecodeString(product)) : RM_NONE};
}

/// True when the announcement may change the serial part of the list.
bool _ComEventMatters(const udevw::CDevice& device)
{
    const char* node = device.get_device_node();
    const char* action = device.get_action();
    if (!node || !action)
        return false;
    if (std::strcmp(action, "remove") == 0) {
        if (g_Debug.IsLoggable(LOG_DEBUG))
            g_Debug.LogMsgFmt(LOG_DEBUG, "CSearchThread", "{!} \"%s\" port removal detected", node);
        return true;
    }
    if (std::strcmp(action, "add") != 0)
        return false;
    std::optional<udevw::CDevice> usb;
    const char* vendor = _UsbVendor(device, usb);
    if (!vendor || !CSearchThread::IsVarnholtVendor(vendor))
        return false;
    if (g_Debug.IsLoggable(LOG_DEBUG))
        g_Debug.LogMsgFmt(LOG_DEBUG, "CSearchThread", "{!} \"%s\" port creation detected", node);
    return true;
}

} // namespace

bool CSearchThread::IsVarnholtVendor(const std::string& vendor)
{
    return std::any_of(std::begin(kMakerVendors), std::end(kMakerVendors),
                       [&](const char* known) { return vendor == known; });
}

ReaderModel CSearchThread::GetReaderModelByName(const std::string& product)
{
    for (const SProductModel& entry : kProductModels)
        if (product == entry.product)
            return entry.model;
    return RM_NONE;
}

void CSearchThread::EnableComMonitor(bool on)
{
    if (on == (m_pComMonitor != nullptr))
        return;
    if (!on) {
        if (*m_pComMonitor && m_pComMonitor->get_fd() != -1)
            RemoveFromEpoll(m_pComMonitor->get_fd());
        m_pComMonitor.reset();
        return;
    }
    udevw::CContext context;
    context.New();
    auto monitor = std::make_unique<udevw::CMonitor>(context);
    // Kept only once it delivers: a monitor that cannot would leave hot-plug dead for good, since
    // only a missing one is made again.
    if (!monitor->add_filter_by_subsystem("tty") || !monitor->enable())
        throw std::runtime_error("Failed to enable udev_monitor");
    AddToEpoll(monitor->get_fd(), EPOLLIN | EPOLLET, EventKind::ComMonitor, 0, nullptr);
    m_pComMonitor = std::move(monitor);
}

void CSearchThread::_ProcessComMonEvents()
{
    if (!m_pComMonitor)
        return;
    const int fd = m_pComMonitor->get_fd();
    // The socket is watched edge-triggered: announcements that arrive together make one wake-up,
    // and one left in the socket would wait for the next device to come or go.
    for (int taken = 0; taken == 0 || _Readable(fd); ++taken) {
        if (taken == kMaxMonitorBatch) {
            m_bComListDirty = true;
            _Wake();
            return;
        }
        const std::optional<udevw::CDevice> device = m_pComMonitor->receive_device();
        if (device && _ComEventMatters(*device)) {
            m_bComListDirty = true;
            _Wake();
        }
    }
}

void CSearchThread::UpdateComPortList()
{
    const bool autoPollOnce = m_bAutoPollOnce.exchange(false);
    m_bComListDirty = false;
    // Listening starts before the devices are listed, so that one plugged in between is announced
    // rather than missed.
    if (!m_pComMonitor)
        EnableComMonitor(true);
    _MarkComPorts(true);
    try {
        udevw::CContext context;
        context.New();
        udevw::CEnumerator devices(context);
        devices.match_subsystem("tty");
        devices.scan_devices();
        for (const udevw::CDevice& tty : devices)
            if (const std::optional<SComDevice> found = _MakerDevice(tty))
                _ListComPort(found->node, found->hint, autoPollOnce);
    } catch (...) {
        // Marks left behind would make the next sweep drop devices that are still there.
        _MarkComPorts(false);
        throw;
    }
    _SweepComPorts();
}

void CSearchThread::_ListComPort(const Glib::ustring& portName, ReaderModel hint, bool autoPollOnce)
{
    const PollPortIt polled = FindPollPort(PT_COMPORT, portName);
    if (polled != m_PollPorts.end())
        polled->Stale = false;
    bool listed = false;
    {
        std::lock_guard lock(m_Mutex);
        ReaderIt it;
        if (SearchReader(PT_COMPORT, portName, it)) {
            it->Stale = false;
            listed = true;
        }
    }
    if (!listed && (m_bAutoPoll || autoPollOnce) && polled == m_PollPorts.end())
        StartPollPort(PT_COMPORT, portName, hint);
}

void CSearchThread::_MarkComPorts(bool stale)
{
    for (PollPort& p : m_PollPorts)
        if (p.Type == PT_COMPORT)
            p.Stale = stale;
    std::lock_guard lock(m_Mutex);
    for (SReader& r : m_Readers)
        if (r.Type == PT_COMPORT)
            r.Stale = stale;
}

void CSearchThread::_SweepComPorts()
{
    for (std::size_t i = m_PollPorts.size(); i-- > 0;) {
        if (!m_PollPorts[i].Stale)
            continue;
        _ClosePollPort(m_PollPorts[i]);
        m_PollPorts.erase(m_PollPorts.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Only serial entries: converter entries carry marks of a scan that may still be waiting for
    // their answers.
    std::size_t removed = 0;
    {
        std::lock_guard lock(m_Mutex);
        removed = std::erase_if(m_Readers, [](const SReader& r) { return r.Type == PT_COMPORT && r.Stale; });
    }
    if (removed > 0)
        _RaiseListChanged();
}
