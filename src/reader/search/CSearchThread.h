#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glibmm/ustring.h>

#include "core/CFileHandle.h"
#include "core/CardTypes.h"
#include "core/MyStatus.h"
#include "reader/search/SReader.h"
#include "reader/search/SearchTiming.h"

class CCcidConnection;
class CRdPort;
struct epoll_event;
namespace udevw {
class CMonitor;
}

/// Finds readers: serial devices announced by udev, PC/SC readers of the monitor and lines of network
/// converters answering a broadcast. Serial and converter ports are identified with the reader's info
/// request before they are listed. One epoll loop on its own thread; the public calls are made on the
/// GUI thread.
class CSearchThread {
public:
    /// Bounds on what converter answers may add: lines listed or under a first identification of
    /// one sender address (a converter has 2 lines; room for a few behind one address and for a
    /// converter's old ports until its scan drops them), such lines in all, and identifications
    /// of converter lines at once (each holds a TCP descriptor), of one sender and in all.
    static constexpr std::size_t kMaxLinesPerConverter = 8;
    static constexpr std::size_t kMaxServerEntries = 256;
    static constexpr std::size_t kMaxIdentificationsPerConverter = 2;
    static constexpr std::size_t kMaxIdentificationsInFlight = 8;

    /// Bits of the notification mask.
    enum NMsgFlag : unsigned int {
        ListChanged = 1,
        SearchingChanged = 2, ///< IsSearching changed; the list did not
    };

    explicit CSearchThread(const SSearchTiming& timing = {});
    ~CSearchThread();
    CSearchThread(const CSearchThread&) = delete;
    CSearchThread& operator=(const CSearchThread&) = delete;

    /// The callback runs on the search thread; it must only wake the GUI thread. Set before Start.
    void SetOnNotify(std::function<void()> callback) { m_OnNotify = std::move(callback); }
    /// The PC/SC monitor whose readers are listed; none: no PC/SC reader is. Set before Start.
    void SetCcidMonitor(CCcidConnection* monitor) { m_pCcidMonitor = monitor; }
    /// Off: serial devices seen from now on are neither identified nor listed.
    void SetAutoPollPort(bool on);
    /// On: converters on the local networks are looked for, at once and then every few seconds.
    void SetSearchIP(bool on);
    void Start();
    void Stop();
    /// Forgets the list and finds everything again.
    void Rescan();

    void GetReaders(std::vector<SReader>& readers) const;
    /// True until the first look at the system's ports is done, and while a port not listed yet
    /// is being identified; a change raises SearchingChanged.
    bool IsSearching() const { return m_bSearching; }
    void GetNMsgs(unsigned int& bits);
    /// What a connection learnt of the reader on a listed port.
    void SetReaderInfo(PortType type, const Glib::ustring& portName, const SReaderIdentity& identity);

    /// The vendor strings of USB serial adapters that carry the maker's readers.
    static bool IsVarnholtVendor(const std::string& vendor);
    /// The reader model a USB product string names; RM_NONE when it names none.
    static ReaderModel GetReaderModelByName(const std::string& product);

private:
    using Clock = std::chrono::steady_clock;
    using ReaderIt = std::vector<SReader>::iterator;

    enum class EventKind : int {
        Wakeup = 0,
        ComMonitor = 1,
        PollPortIo = 2,
        UdpSocket = 3,
    };
    struct MyPollEventData {
        EventKind kind;
        unsigned long param;
        void* ptr;
    };

    /// A port under identification.
    struct PollPort {
        Glib::ustring PortName;
        std::unique_ptr<CRdPort> Port;
        Clock::time_point StepTime{};
        PortType Type = PT_UNKNOWN;
        ReaderModel ModelHint = RM_NONE;
        MyStatus Status = MY_NO_DATA;
        int Attempts = 0;
        bool RequestQueued = false;
        bool RequestSent = false;
        bool Stale = false;

        PollPort();
        PollPort(PollPort&&) noexcept;
        PollPort& operator=(PollPort&&) noexcept;
        ~PollPort();
    };
    using PollPortIt = std::vector<PollPort>::iterator;

    /// Converter lines listed or under a first identification, and identifications of converter
    /// lines under way: of one sender and in all.
    struct SServerLoad {
        std::size_t lines = 0;
        std::size_t senderLines = 0;
        std::size_t identifying = 0;
        std::size_t senderIdentifying = 0;
    };

    // Thread core, list and epoll (CSearchThread.cpp).
    void Execute();
    void OnInitThread();
    void _RunPass();
    void ProcessEvents(const epoll_event* events, int count);
    void HandleException(const std::exception& e, const char* function, int line);
    /// Runs on the PC/SC monitor's thread; `kind` is a CCcidConnection::MsgKind.
    void OnCcidNotify(CCcidConnection* connection, int kind, const char* readerName);
    void UpdateCcidPortList();
    /// Lower bound of (type, name) in the list; true when `it` points at that entry. Under m_Mutex.
    bool SearchReader(PortType type, const Glib::ustring& portName, ReaderIt& it);
    /// Removes every entry still marked stale, raising list-changed for each.
    void _RemoveStaleReaders();
    /// Whether a port not listed yet is under identification.
    bool _IdentifyingNewPorts();
    void _RaiseListChanged();
    void _Wake();
    /// Lowers the pass's wait to `ms` (never below 0).
    void _LowerWait(long ms);
    static long _ElapsedMs(Clock::time_point since);
    void AddToEpoll(int fd, uint32_t events, EventKind kind, unsigned long param, void* ptr);
    void RemoveFromEpoll(int fd);
    [[noreturn]] static void ThrowSystemError(const char* call);

    // Port identification (CSearchThreadPoll.cpp).
    PollPortIt FindPollPort(PortType type, const Glib::ustring& portName);
    void StartPollPort(PortType type, const Glib::ustring& portName, ReaderModel hint);
    void PortPolling(std::size_t index);
    void _PollStep(PollPort& p, std::size_t index);
    void _PollRetry(PollPort& p, std::size_t index);
    void _PollWait(long ms);
    void _ProcessPollPortEvents(uint32_t events, CRdPort* port);
    void StopPollPort(std::size_t index, MyStatus status);
    void _AddSReader(PortType type, const Glib::ustring& portName, MyStatus status, ReaderIt& it);
    void ProcessIdentTimer();
    void _ClosePollPort(PollPort& p);
    /// `sender` is "ADDRESS:", the start of its lines' names.
    SServerLoad _ServerLoad(const std::string& sender);
    /// The bound a new line (`newLine`) or identification (`identify`) of `sender` would pass; null: none.
    const char* _ServerBound(const std::string& sender, bool newLine, bool identify);

    // Serial devices (CSearchThreadCom.cpp).
    void EnableComMonitor(bool on);
    void _ProcessComMonEvents();
    void UpdateComPortList();
    /// Keeps a device the rebuild found again, or starts identifying a new one.
    void _ListComPort(const Glib::ustring& portName, ReaderModel hint, bool autoPollOnce);
    /// Marks (or unmarks) every serial port and serial entry for the rebuild's sweep.
    void _MarkComPorts(bool stale);
    /// Drops the serial ports and entries the rebuild did not find again.
    void _SweepComPorts();

    // Converter scan (CSearchThreadUdp.cpp).
    void DoUdpScan();
    void _DoUdpScan();
    void StopUdpScan(bool keep);
    void _ClearUdpPorts();
    void _StartUdpScan();
    void _SendUdpProbes();
    void _ReceiveUdpAnswers();
    void _TakeUdpAnswer(const char* text, const char* sender);
    void _TakeUdpLine(const std::string& sender, const Glib::ustring& portName, const Glib::ustring& client);
    /// Counts a line refused at a bound; logs once until a scan passes without one.
    void _NoteUdpBound(const char* bound, const std::string& sender);
    bool _UdpEntriesUnconfirmed();

    const SSearchTiming m_Timing;

    // Shared with the other threads.
    std::thread m_Thread;
    mutable std::mutex m_Mutex; // guards m_Readers and m_nNMsgs
    std::vector<SReader> m_Readers;
    unsigned int m_nNMsgs = 0;
    std::function<void()> m_OnNotify;
    CCcidConnection* m_pCcidMonitor = nullptr;
    CFileHandle m_WakeEvent;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bComListDirty{false};
    std::atomic<bool> m_bCcidListDirty{false};
    std::atomic<bool> m_bListChanged{false};
    std::atomic<bool> m_bAutoPoll{false};
    /// Set with m_bAutoPoll, taken by the next serial rebuild: a device listed while auto-poll was
    /// briefly on is still identified.
    std::atomic<bool> m_bAutoPollOnce{false};
    std::atomic<bool> m_bSearchIP{false};
    std::atomic<bool> m_bUdpScanRequested{true};
    std::atomic<bool> m_bSearching{true};

    // Search thread only.
    CFileHandle m_Epoll;
    std::unordered_map<int, MyPollEventData> m_EpollData;
    int m_nWaitMs = -1;
    bool m_bIdentTimer = false;
    bool m_bPollingNeeded = false;
    int m_nCcidCallbackId = -1;
    /// What the last identification found.
    SReaderIdentity m_Ident;
    std::vector<PollPort> m_PollPorts;
    std::unique_ptr<udevw::CMonitor> m_pComMonitor;

    // Converter scan state (CSearchThreadUdp.cpp).
    std::vector<uint32_t> m_UdpInterfaces; ///< IPv4 addresses in network order; empty: no scan running
    std::vector<CFileHandle> m_UdpSockets;
    bool m_bUdpProbesSent = false;
    int m_nUdpBroadcasts = 0;
    Clock::time_point m_tUdpStep{};
    int m_nUdpAnswersLogged = 0;       ///< answers of this scan written to the debug log
    std::size_t m_nUdpRefused = 0;     ///< lines of this scan refused at a bound
    bool m_bUdpBoundLogged = false;    ///< a refusal was logged and every scan since refused some
    /// Converter lines listed when the scan started and not yet heard of in it. Kept here rather
    /// than as SReader::Stale marks: a scan spans several passes, and the PC/SC rebuild of any of
    /// them sweeps stale entries of every type.
    std::vector<Glib::ustring> m_UdpUnconfirmed;
};
