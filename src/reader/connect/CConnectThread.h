#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glibmm/ustring.h>

#include "core/CFileHandle.h"
#include "core/CardTypes.h"
#include "core/MyStatus.h"
#include "core/SCardReadSettings.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/ConnectTypes.h"
#include "reader/protocol/RdInfo.h"

class CCcidConnection;
class CCcidSession;
class CReaderLink;
class CReaderSession;

/// Keeps one reader connected on a worker thread: opens its port, identifies it, hands it to the
/// session of its command set, which polls it for cards and reads card memory, and reconnects
/// after every fault. The public calls are made on the GUI thread.
class CConnectThread : private CCardSink {
public:
    CConnectThread();
    ~CConnectThread();
    CConnectThread(const CConnectThread&) = delete;
    CConnectThread& operator=(const CConnectThread&) = delete;

    /// The PC/SC monitor that tells of smart-card readers and cards; none: PC/SC readers are
    /// opened but their cards never seen. Set before Start.
    void SetCcidMonitor(CCcidConnection* monitor);
    void Start();
    void Stop();
    /// Stop, unless the thread is still inside a call to the reader that nothing can cut short
    /// (a PC/SC transmission to a card that never answers) after `limit`: false then, the thread
    /// left running and Stop still to be called, or the process to be ended.
    bool StopWithin(std::chrono::milliseconds limit);

    void SetPortName(PortType type, const Glib::ustring& name, ReaderModel hint);
    PortType GetPortType() const { return m_PortType; }
    Glib::ustring GetPortName() const;
    /// The callback runs on the worker thread; it must only wake the GUI thread.
    void SetOnNotify(std::function<void()> callback) { OnNotify = std::move(callback); }
    void SetConnectOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts);
    /// Which numbers to read from card memory; the next card read uses them.
    void SetCardReadSettings(const SCardReadSettings& settings);
    void SetEnabled(bool enabled);
    void SetPortExist(bool exists);
    void Reconnect();

    ConnectionStatus GetConnectStatus() const;
    /// Who the connected reader said it is.
    SReaderIdentity GetReaderInfo() const;
    /// Whether the reader held a card when this connection opened: the reader reports it while
    /// connecting, and it is not transferred (it may simply have been left lying there).
    bool CardWasOnReaderAtConnect() const;
    /// The status of the last failed connection attempt or exchange; MY_OK after a clean connect.
    MyStatus GetLastError() const;
    /// The errno behind GetLastError when the system refused the port; 0 otherwise.
    int GetLastSystemError() const;
    /// False while the connected reader's last kBadAnswerLimit passes each had a request go
    /// without an answer that decodes: connected, but no card it reads can be trusted to arrive.
    bool IsAnswering() const { return m_bAnswering; }
    /// What the window last said of the port's presence (SetPortExist).
    bool IsPortPresent() const { return PortExists; }
    /// Connections made so far: a notification that comes with a new count is a new connection,
    /// one without is another change of the same (how it answers).
    unsigned long GetConnectCount() const { return m_nConnects; }
    void GetNMsgs(unsigned int& bits);
    void GetNewCards(std::vector<CardInfo>& cards);
    /// The card now on the reader (identifier length 0 when none).
    CardInfo GetCurrentCard() const;

private:
    static constexpr long kReconnectDelayMs = 5000;
    static constexpr int kBadAnswerLimit = 3;
    /// Cards waiting for the window; a reader flooding cards loses the oldest, never the newest.
    static constexpr std::size_t kMaxQueuedCards = 64;
    // A converter drops its connection on its own (a restart, a network blip, its idle time-out)
    // while the reader behind it keeps running, and is usually back within seconds: for a while
    // it is tried more often, so that the operator does not wait a whole reconnect delay for it.
    static constexpr long kConverterRetryMs = 1000;
    static constexpr long kConverterRetryWindowMs = 60000;

    // Thread core (CConnectThread.cpp).
    void Execute();
    void _RunPass();
    void SetConnectStatus(ConnectionStatus status);
    void SendNotifyMsg(unsigned int bit);
    /// `reason` is what LastError shows once the port is closed; the window learns of both together.
    void Disconnect(bool fast, MyStatus reason = MY_OK, int systemError = 0);
    void HandleException(const std::exception& e);
    /// Tells the window when the reader stops or starts answering correctly again.
    void _UpdateAnswering();

    // What the sessions report (CConnectThread.cpp).
    void SetCardInfo(const CardInfo& info) override;
    /// Under m_Mutex.
    void _Queue(const CardInfo& info);
    using CCardSink::SetCardInfo;
    bool SetNoCard() override;
    void QueueCard(const CardInfo& info) override;
    const CardInfo& CurrentCard() const override { return Card; }
    bool IsConnecting() const override { return Status == CS_CONNECTING; }
    SCardReadSettings ReadSettings() const override;

    // Connecting (CConnectThreadOpen.cpp).
    bool TryConnect();
    MyStatus _ConnectSerial(ReaderModel hint);
    MyStatus _ConnectCcid();
    /// The session for a reader of `model`; nullptr when no command set of this program serves it.
    CReaderSession* _SessionFor(ReaderModel model) const;
    bool TryOpenPort(unsigned int baud);
    bool TrySendGetInfo(SReaderIdentity& identity);

    // Shared with the GUI thread.
    std::thread m_Thread;
    std::mutex m_FinishMutex;
    std::condition_variable m_Finished;
    bool m_bFinished = true;
    mutable std::mutex m_Mutex;
    std::atomic<bool> Running{false};
    std::atomic<bool> Enabled{false};
    std::atomic<bool> PortExists{false};
    std::atomic<bool> ReconnectPending{false};
    std::atomic<bool> m_bAnswering{true};
    std::atomic<unsigned long> m_nConnects{0};
    CFileHandle m_WakeEvent;
    ConnectionStatus Status = CS_DISCONNECTED;
    SReaderIdentity ReaderModelInfo;
    bool m_bCardAtConnect = false;
    PortType m_PortType = PT_UNKNOWN;
    Glib::ustring PortName;
    ReaderModel ModelHint = RM_NONE;
    std::function<void()> OnNotify;
    unsigned int NMsgs = 0;
    SCardReadSettings m_ReadSettings;
    CardInfo Card;
    std::vector<CardInfo> NewCards;
    std::size_t m_nDroppedCards = 0; ///< since the window last took the queue

    // Worker thread only.
    std::unique_ptr<CReaderLink> m_pLink;
    /// One session per command set, indexed by ReaderProtocol; they outlive each connection.
    std::array<std::unique_ptr<CReaderSession>, 4> m_Sessions;
    CCcidSession* m_pCcid = nullptr;
    CReaderSession* m_pSession = nullptr;
    PortType m_OpenType = PT_UNKNOWN;
    std::string m_LogTag;
    /// How long after the last request the next connection attempt is made.
    long m_nReconnectDelayMs = 0;
    /// When an established converter connection was last lost; zero after a connect.
    std::chrono::steady_clock::time_point m_tConverterLost{};
    /// Passes in a row with a failed exchange, and the link's counts when they were last looked at.
    int m_nFailedPasses = 0;
    unsigned long m_nSeenGood = 0;
    unsigned long m_nSeenFailed = 0;
};
