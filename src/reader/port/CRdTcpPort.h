#pragma once

#include <functional>
#include <string>

#include "CRdPort.h"
#include "CTelnetFilter.h"

/// A reader behind a network converter: a TCP client speaking Telnet NVT, with the RFC 2217
/// option to set the converter's line speed. Open only starts the connect; the first writable
/// event completes it.
class CRdTcpPort : public CRdPort {
public:
    static constexpr char const* kDefaultService = "1000";

    CRdTcpPort() = default;
    ~CRdTcpPort() override;

    /// Splits an address at its last ":" into host and service ("1000" when there is no ":").
    static void SplitAddress(const std::string& name, std::string& host, std::string& service);

    /// Asked while a host name is looked up; true gives up with CRdPortException MY_CANCELLED.
    std::function<bool()> Cancelled;

    void Open() override;
    void Close() override;
    void SetConfig(unsigned int baud, bool twoStopBits) override;
    bool test_baud_rate(unsigned int baud) override;
    bool Send(void const* data, unsigned long len, std::span<SSecretRange const> secrets = {}) override;
    void Clear() override;
    unsigned long GetInCount() override;
    bool Receive() override;
    void ProcessSendEvent() override;
    bool ProcessReceiveEvent() override;
    void ProcessConnectionClosedEvent() override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;

protected:
    ssize_t _Write(unsigned char const* data, std::size_t len) override;

private:
    void _CheckConnecting();
    void _SendBaud(unsigned int baud);
    [[noreturn]] void _FailOpen(int fd, MyStatus status, int systemError = 0);

    unsigned char m_Chunk[1024] = {};
    CTelnetFilter m_Telnet;
};
