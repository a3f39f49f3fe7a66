#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

/// An emulated /dev/uinput in a umockdev testbed. The process must run under
/// LD_PRELOAD=libumockdev-preload.so.0. Everything the program does to the device
/// lands in one log of readable entries:
///   "evbit 1", "keybit 30", "ledbit 1", "setup name=uinput-kbd bus=3 vendor=1234 product=5678 version=0 ff=0",
///   "create", "destroy", "down 30", "up 30", "syn", "event <type> <code> <value>",
/// and entries the test adds itself with Note(). A failed write is logged with " FAILED" appended.
class CUinputMock {
public:
    CUinputMock();
    ~CUinputMock();
    CUinputMock(const CUinputMock&) = delete;
    CUinputMock& operator=(const CUinputMock&) = delete;

    /// Both fail, touching nothing, when the process does not run under the preload.
    /// Adds the misc device /dev/uinput with its ioctl and write handlers.
    bool AddDevice();
    /// Puts a socket where the node would be: opening it fails with ENXIO.
    bool AddDeadNode();

    /// The next ioctl with this request fails with `err`; 0 clears.
    void FailIoctl(unsigned long request, int err);
    /// Writes number skip+1 to skip+count from now fail with `err`, or are cut short when `err` is 0.
    void FailWrites(std::size_t skip, std::size_t count, int err);

    /// An event the system sends the keyboard (a light it sets): the program reads it from the device.
    void QueueEvent(uint16_t type, uint16_t code, int32_t value);

    void Note(const std::string& entry);
    std::vector<std::string> Log() const;
    void ClearLog();
    /// Descriptors of this process open on emulated nodes (umockdev backs each with a pty).
    static std::size_t CountDeviceDescriptors();
    /// Steady-clock times of the accepted event writes, in order.
    std::vector<std::chrono::steady_clock::time_point> WriteTimes() const;
    /// Wall-clock stamp the program put in the last accepted event.
    long LastEventSeconds() const;

private:
    bool _CheckMock() const;
    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static gboolean OnWrite(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static gboolean OnRead(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    void HandleIoctl(UMockdevIoctlClient* client);
    void HandleWrite(UMockdevIoctlClient* client);
    void HandleRead(UMockdevIoctlClient* client);

    UMockdevTestbed* m_pTestbed = nullptr;
    bool m_bMock = false;

    mutable std::mutex m_mutex;  // the handlers run on the testbed's worker thread
    std::vector<std::string> m_log;
    std::vector<std::array<int32_t, 3>> m_toRead;  // type, code, value
    std::vector<std::chrono::steady_clock::time_point> m_writeTimes;
    long m_nLastEventSeconds = 0;
    bool m_bCreated = false;
    unsigned long m_nFailRequest = 0;
    int m_nFailRequestErr = 0;
    std::size_t m_nWriteSkip = 0;
    std::size_t m_nWriteFailCount = 0;
    int m_nWriteErr = 0;
};
