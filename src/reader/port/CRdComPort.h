#pragma once

#include "CRdPort.h"

/// A reader on a serial device node (USB-serial adapters and native ports).
class CRdComPort : public CRdPort {
public:
    CRdComPort() = default;
    ~CRdComPort() override;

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

private:
    /// Applies BaudRate and TwoStopBits to the open line; 0, or the errno of the failed ioctl,
    /// which is logged with the caller's function and line.
    int _ApplyConfig(char const* function, int line);
    void _ReleaseExclusive();
    void _SetModemLine(int line, bool on);

    unsigned char m_Chunk[1024] = {};
};
