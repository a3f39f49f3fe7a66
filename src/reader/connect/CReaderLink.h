#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <poll.h>

#include "core/MyStatus.h"
#include "reader/port/CRdPort.h"

/// The connection thread's side of the line to a reader: the open port, the poll set of the
/// wake-up event and the port, and the request/answer exchanges every command set goes through.
/// Worker thread only, except the options, which the GUI thread may change at any time.
class CReaderLink {
public:
    using Clock = std::chrono::steady_clock;

    /// How a framed exchange finds and judges its answer. `find` looks at the input and says
    /// whether a whole frame of `*frameLen` bytes is at its front; `decode` judges exactly those bytes.
    struct SFrameExchange {
        std::span<unsigned char const> request;
        std::span<SSecretRange const> secrets;
        std::function<bool(std::vector<unsigned char>& in, std::size_t* frameLen)> find;
        std::function<bool(unsigned char const* frame, std::size_t len)> decode;
    };

    /// `running` is the owning thread's flag; every wait ends with MY_CANCELLED once it clears.
    explicit CReaderLink(std::atomic<bool> const& running);
    ~CReaderLink();
    CReaderLink(const CReaderLink&) = delete;
    CReaderLink& operator=(const CReaderLink&) = delete;

    /// Any thread. They take effect at the next exchange, two stop bits at the next opening.
    void SetOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts);
    bool TwoStopBits() const { return m_TwoStopBits; }
    unsigned int RequestTimeout() const { return m_RequestTimeout; }
    int RequestAttempts() const { return m_RequestAttempts; }

    void SetWakeEvent(int fd);
    /// Any thread: ends the worker's current wait.
    void Wake() const;
    /// Any thread: ends the exchange or wait in progress with MY_CANCELLED and wakes the worker.
    /// A switch off, a port change or a reconnect must not wait for a request's time-out, which
    /// the operator may have set to minutes.
    void Interrupt();
    /// Worker: clears the interrupt; true when it cut an exchange short, which leaves the reader
    /// mid-answer.
    bool TakeInterrupt()
    {
        m_fInterrupted = false;
        return m_fCut.exchange(false);
    }

    /// Opens a serial device, retrying a busy one once a second up to RequestAttempts times.
    /// False with LastError set when it stays busy, the thread stops or no attempt is allowed;
    /// other failures throw CRdPortException.
    bool OpenComPort(std::string const& name, unsigned int baud);
    /// Connects to a converter line and waits up to 30 s for the connection; false with
    /// LastError MY_CONNECTION_LOST when it does not come.
    bool OpenServerPort(std::string const& name, unsigned int baud);
    bool HasPort() const { return m_pPort != nullptr; }
    /// The open port; throws CRdPortException MY_PORT_ERROR when there is none.
    CRdPort& Port();
    void DestroyPort();

    /// Bytes inside `secrets` go to the reader unchanged but are masked in the traffic log.
    /// Waits until they are written; throws MY_NO_RESPONSE after `timeoutMs`.
    void SendPort(void const* data, unsigned long len, unsigned int timeoutMs,
                  std::span<SSecretRange const> secrets = {});
    /// Queues bytes for the port and returns; the main loop's waits write the rest.
    void SendNoWait(void const* data, unsigned long len);
    /// Sends without waiting for an answer or throwing: the last words to a reader whose port
    /// closes next in any case. True when every byte was written.
    bool SendQuietly(std::span<unsigned char const> data);
    /// Reads from the port until `arrived` holds; false with LastError MY_NO_RESPONSE once
    /// `timeoutMs` have passed since the last request.
    bool ReceiveUntil(unsigned int timeoutMs, std::function<bool()> const& arrived);
    /// One request and its framed answer, tried RequestAttempts times. Throws the last failure
    /// (MY_NO_RESPONSE or MY_BAD_RESPONSE) when no attempt gets an answer that decodes.
    void ExchangeFrame(SFrameExchange const& exchange);
    /// Waits `ms` on the wake-up event only, so port traffic cannot cut it short but Stop can.
    void SleepMs(unsigned int ms);
    /// Throws MY_CANCELLED once the thread stops or an interrupt came.
    void CheckRunning() const;

    /// The main loop's wait: poll for at most the pass's timeout, then handle what was reported.
    void WaitForEvents();
    void ResetPollTimeout() { m_nPollTimeout = -1; }
    /// Lowers the pass's poll timeout to `ms` (never below 0).
    void LowerPollTimeout(long ms);

    Clock::time_point LastRequestTime() const { return m_tLastRequest; }
    void MarkRequestTime() { m_tLastRequest = Clock::now(); }
    static long ElapsedMs(Clock::time_point since);

    /// Framed exchanges so far that got an answer that decodes, and that got none.
    unsigned long GoodExchanges() const { return m_nGoodExchanges; }
    unsigned long FailedExchanges() const { return m_nFailedExchanges; }

    /// Status of the last failed connection attempt or exchange; MY_OK after a clean connect.
    /// Written by the worker, read by any thread.
    std::atomic<MyStatus> LastError{MY_OK};
    /// The errno behind LastError when the system refused (0 when it did not): written with it.
    std::atomic<int> LastSystemError{0};

private:
    void _AttachPort();
    void _PollAndProcess(int timeoutMs);
    void _ProcessEvents();
    void _UpdatePollOut();
    void _WaitSendQueue(unsigned int timeoutMs);
    int _PollRemaining(Clock::time_point since, unsigned int timeoutMs) const;

    std::atomic<bool> const& m_Running;
    std::atomic<bool> m_fInterrupted{false};
    mutable std::atomic<bool> m_fCut{false};
    std::atomic<bool> m_TwoStopBits{false};
    std::atomic<unsigned int> m_RequestTimeout{5000};
    std::atomic<int> m_RequestAttempts{2};

    std::unique_ptr<CRdPort> m_pPort;
    pollfd m_PollFds[2] = {{-1, POLLIN, 0}, {-1, 0, 0}};
    nfds_t m_nPollCount = 1;
    int m_nPollTimeout = -1;
    unsigned long m_nGoodExchanges = 0;
    unsigned long m_nFailedExchanges = 0;
    Clock::time_point m_tLastRequest{};
};
