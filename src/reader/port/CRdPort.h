#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TrafficLog.h"
#include "core/MyStatus.h"

/// A non-blocking byte pipe to a reader. The owning worker thread polls `m_fd` and drives the
/// port through the Process*Event calls; the port itself never blocks and has no lock.
class CRdPort {
public:
    CRdPort() = default;
    virtual ~CRdPort() = default;
    CRdPort(const CRdPort&) = delete;
    CRdPort& operator=(const CRdPort&) = delete;

    /// Opens and configures the device; throws CRdPortException.
    virtual void Open() = 0;
    virtual void Close() = 0;
    /// Stores the line settings and applies them to an open port; throws CRdPortException when
    /// the line refuses them.
    virtual void SetConfig(unsigned int baud, bool twoStopBits) = 0;
    /// Switches the line to `baud` without storing it; true on success.
    virtual bool test_baud_rate(unsigned int baud) = 0;
    /// Queues and writes `data`; true when nothing is left queued. The bytes inside `secrets`
    /// go to the device as they are but appear masked in the traffic log.
    virtual bool Send(void const* data, unsigned long len, std::span<SSecretRange const> secrets = {}) = 0;
    virtual void Clear() = 0;
    virtual unsigned long GetInCount() = 0;
    /// Reads what is available into InData; true when data arrived.
    virtual bool Receive() = 0;
    virtual void ProcessSendEvent() = 0;
    virtual bool ProcessReceiveEvent() = 0;
    virtual void ProcessConnectionClosedEvent() = 0;
    /// Set or clear a modem line; throw CRdPortException when the line cannot be changed.
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;

    std::string Name;
    std::vector<unsigned char> InData;
    std::vector<unsigned char> OutData;
    uint32_t BaudRate = 9600;
    int m_fd = -1;
    bool TwoStopBits = false;
    bool BinaryLog = false;
    bool Connecting = false;

    /// Most bytes InData holds. No frame, card line or info answer comes near it; beyond it the
    /// owner is not reading what the device sends, and the oldest bytes are the ones to lose.
    static constexpr std::size_t kMaxInData = 64 * 1024;

protected:
    /// Bytes one Receive or Clear takes before it lets the owner's poll loop run again, so that a
    /// device that never stops talking cannot keep the worker inside the port.
    static constexpr std::size_t kReadBudget = 64 * 1024;

    /// Keeps InData within kMaxInData after bytes were appended, logging once while it overflows.
    void _LimitInData();

    /// Writes from the front of OutData until it is empty or the driver is full.
    void _DoSend();
    /// One write of the queue writer; a socket must not raise SIGPIPE.
    virtual ssize_t _Write(unsigned char const* data, std::size_t len);
    [[noreturn]] static void _ThrowConnectionLost(int systemError = 0);
    std::string _ErrorTag(char const* function, int line) const;

    void AddLog_Open() const;
    void AddLog_Close() const;
    void AddLog_Send(unsigned char const* data, unsigned long len, std::span<SSecretRange const> secrets) const;
    void AddLog_Receive(unsigned char const* data, unsigned long len) const;
    void AddLog_Clear() const;

private:
    static constexpr std::chrono::seconds kOverflowLogPeriod{10};
    std::chrono::steady_clock::time_point m_tOverflowLogged{};
};
