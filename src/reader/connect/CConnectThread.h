#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <span>

#include <poll.h>

#include <glibmm/ustring.h>

#include "core/CardTypes.h"
#include "core/MyStatus.h"
#include "reader/connect/ConnectTypes.h"
#include "reader/port/TrafficLog.h"
#include "reader/protocol/MifFrame.h"
#include "core/SCardReadSettings.h"

class CRdPort;

/// Keeps one reader connected on a worker thread: opens its port, identifies it, polls it for
/// cards, reads card memory when asked and reconnects after every fault. The public calls
/// above the worker section are made on the GUI thread.
class CConnectThread {
public:
    CConnectThread();
    ~CConnectThread();
    CConnectThread(const CConnectThread&) = delete;
    CConnectThread& operator=(const CConnectThread&) = delete;

    void Start();
    void Stop();

    void SetPortName(PortType type, const Glib::ustring& name, ReaderModel hint);
    PortType GetPortType() const { return m_PortType; }
    Glib::ustring GetPortName() const;
    /// The callback runs on the worker thread; it must only wake the GUI thread.
    void SetOnNotify(std::function<void()> callback) { OnNotify = std::move(callback); }
    void SetConnectOptions(bool twoStopBits, unsigned int requestTimeoutMs, int requestAttempts);
    void SetEnabled(bool enabled);
    void SetPortExist(bool exists);
    void Reconnect();
    void UpdateThread();

    ConnectionStatus GetConnectStatus() const;
    void GetReaderInfo(ReaderModel& model, int& serial, unsigned int& version, long& buildTime) const;
    /// The status of the last failed connection attempt or exchange; MY_OK after a clean connect.
    MyStatus GetLastError() const { return LastError.load(); }
    void GetNMsgs(unsigned int& bits);
    void GetNewCards(std::vector<CardInfo>& cards);
    /// The card now on the reader (identifier length 0 when none).
    CardInfo GetCurrentCard() const;

private:
    using Clock = std::chrono::steady_clock;

    struct SReaderModelInfo {
        ReaderModel model = RM_NONE;
        int serial = -1;
        unsigned int version = 0;
        long buildTime = 0;
    };

    // Where an identification step goes next; the names follow the identification table.
    enum class MifNext { Done, NoCard, Reselect, AtsClass, SlProbe, ClassicProbe, ClassicProbePlus, Sl3Probe, Fallback };
    enum class AtsClass { None, Classic, Plus, Long };
    struct SMifIdent;

    // Thread core (CConnectThread.cpp).
    void Execute();
    void _RunPass();
    void ProcessEvents();
    /// Bytes inside `secrets` go to the reader unchanged but are masked in the traffic log.
    void SendPort(const void* data, unsigned long len, unsigned int timeoutMs,
                  std::span<SSecretRange const> secrets = {});
    void _WaitSendQueue(unsigned int timeoutMs);
    /// Reads from the port until `arrived` holds; false with LastError MY_NO_RESPONSE once
    /// `timeoutMs` have passed since the last request.
    bool _ReceiveUntil(unsigned int timeoutMs, const std::function<bool()>& arrived);
    int _PollRemaining(Clock::time_point since, unsigned int timeoutMs);
    void _PollAndProcess(int timeoutMs);
    void _UpdatePollOut();
    void _SleepMs(unsigned int ms);
    void _CheckRunning() const;
    void SetConnectStatus(ConnectionStatus status);
    void SendNotifyMsg(unsigned int bit);
    void SetCardInfo(const CardInfo& info);
    void SetCardInfo(CardType type, const CardUID& uid);
    bool SetNoCard();
    bool _HasCard() const { return Card.type != CT_NONE || Card.uid.length != 0; }
    void _QueueCard(const CardInfo& info);
    /// `reason` is what LastError shows once the port is closed; the window learns of both together.
    void Disconnect(bool fast, MyStatus reason = MY_OK);
    void _DestroyPort();
    void HandleException(const std::exception& e);
    SCardReadSettings _GetReadSettings() const;
    static long _ElapsedMs(Clock::time_point since);
    void _LowerPollTimeout(long ms);

    // Connecting (CConnectThreadOpen.cpp).
    bool TryConnect();
    MyStatus _PrepareReader(ReaderModel model, unsigned int version);
    void _PrepareMifareReader(ReaderModel model, unsigned int version);
    bool TryOpenPort(unsigned int baud);
    bool _TryOpenComPort(unsigned int baud);
    bool _TryOpenServerPort(unsigned int baud);
    bool TrySendGetInfo(ReaderModel& model, int& serial, unsigned int& version, long& buildTime);

    // Mifare frame exchange and commands (CConnectThreadMif.cpp).
    unsigned char Mif_Exec(MifCmd cmd, const void* data, int len, std::vector<unsigned char>* reply,
                           SSecretRange secret = {});
    MyStatus _Mif_Op(MifOp op, const void* data, int len, SSecretRange secret = {});
    void _SendTextModeQuietly();
    void Mif_Sign(unsigned char a, unsigned char b);
    void Mif_Reset1356();
    void Mif_PowerOff();
    void Mif_SetAsciiMode(unsigned char mode, unsigned char speedIndex);
    bool Mif_RAS(bool wake, uint16_t* atqa, uint8_t* sak, CardUID* uid);
    bool Mif_RR(bool wake, const CardUID& uid);
    MyStatus Mif_RATS(std::vector<unsigned char>* ats);
    MyStatus Mif_Auth(bool keyB, uint8_t block, long key);
    MyStatus Mif_AuthByMask(bool keyB, uint8_t block, unsigned int mask);
    MyStatus Mif_Read16(uint8_t block, uint8_t* data);
    MyStatus Mif_AuthPlus(uint16_t keyBlock, const uint8_t* key);
    MyStatus Mif_AuthPlusByMask(bool keyB, uint16_t keyBlock, unsigned int mask);
    MyStatus Mif_Read16Plus(bool openText, uint16_t block, uint8_t* data);
    unsigned char Mif_IsoMp4(const void* data, int len, std::vector<unsigned char>* reply, SSecretRange secret = {});
    bool Mif_GetVersion(std::vector<unsigned char>* reply);

    // Mifare scanning and reading (CConnectThreadMifScan.cpp).
    void DoMifWork();
    void Mif_ScanCards(bool lostFirst, bool signal);
    void _Mif_Signal(bool lost, bool during);
    void _Mif_ReadData(CardInfo& info, const SCardReadSettings& rs);
    void _Mif_ResetField();
    bool _Mif_Reselect(const CardUID& uid);
    void _Mif_ReadClassicData(CardInfo& info, int sector, int block, bool keyB, bool byMask, long const& key,
                              unsigned int mask);
    void _Mif_ReadPlusData(CardInfo& info, int sector, int block, bool keyB, bool byMask, MfPlusKey const& key,
                           unsigned int mask, bool openText);
    void _Mif_ReadULData(CardInfo& info, int page, int count);

    // Mifare identification (CConnectThreadMifIdent.cpp).
    bool _Mif_IdentCard(bool wake, CardInfo* info);
    MifNext _Mif_ClassifySak(SMifIdent& s);
    MifNext _Mif_CheckA(SMifIdent& s, CardType defType, uint32_t defSize);
    MifNext _Mif_CheckB(SMifIdent& s);
    MifNext _Mif_CheckU(SMifIdent& s);
    MifNext _Mif_StepReselect(SMifIdent& s);
    MifNext _Mif_StepAtsClass(SMifIdent& s);
    MifNext _Mif_StepSlProbe(SMifIdent& s);
    MifNext _Mif_StepClassicProbe(SMifIdent& s, bool plusTypes);
    MifNext _Mif_StepSl3Probe(SMifIdent& s);
    bool _Mif_MyRats(std::vector<unsigned char>* ats, std::vector<unsigned char>* historical);

    // Kp24 frame (CConnectThreadKp24.cpp).
    bool Kp24_Exec(unsigned char cmd, const void* data, unsigned long len, std::vector<unsigned char>* reply);
    void Kp24_Sign(unsigned char a, unsigned char b);
    bool Kp24_ReadCard(unsigned char a, unsigned char b, CardUID* emMarine, CardUID* longId);
    void Kp24_ScanCards(bool lostFirst);
    void DoKP24Work();

    // Text protocol (CConnectThreadAscii.cpp).
    bool _Ascii_TakeLine(std::string* line);
    bool _Ascii_HandleEvent(const std::string& line, bool* parsed);
    bool Ascii_GetLine(std::string* line, unsigned int timeoutMs, bool handleEvents);
    void DoAsciiWork();
    bool Ascii_ScanCard(bool lostFirst);
    void _Ascii_Configure(const char* command, const char* text, bool hold);
    void Ascii_SetFmt(const char* text, bool hold);
    void Ascii_SetArg(const char* text, bool hold);
    void Ascii_SetNOC(const char* text, bool hold);
    void SetQ7bFormat(const char* fmt, const char* arg, const char* noc, bool hold);
    bool Ascii_ProcessCardInfoMsg(const std::string& line);
    void Ascii_ProcessNoCardMsg();

    // Temic transponders on text readers (CConnectThreadTemic.cpp).
    void T57_ScanTemic();
    bool T57_ReadTemic(unsigned char block, unsigned char a, unsigned char b, unsigned int* out, long password,
                       int attempts);
    bool _T57_ReadId(uint16_t param, long password, uint8_t* id8);
    void T57_Reset();

    // Shared with the GUI thread.
    std::thread m_Thread;
    mutable std::mutex m_Mutex;
    std::atomic<bool> Running{false};
    std::atomic<bool> Enabled{false};
    std::atomic<bool> PortExists{false};
    std::atomic<bool> ReconnectPending{false};
    std::atomic<MyStatus> LastError{MY_OK};
    int m_WakeEvent = -1;
    ConnectionStatus Status = CS_DISCONNECTED;
    SReaderModelInfo ReaderModelInfo;
    PortType m_PortType = PT_UNKNOWN;
    Glib::ustring PortName;
    ReaderModel ModelHint = RM_NONE;
    std::function<void()> OnNotify;
    unsigned int NMsgs = 0;
    // Written under the mutex, read by the worker at each exchange.
    std::atomic<bool> TwoStopBits{false};
    std::atomic<unsigned int> RequestTimeout{5000};
    std::atomic<int> RequestAttempts{2};
    CardInfo Card;
    std::vector<CardInfo> NewCards;

    // Worker thread only.
    int PollTimeout = -1;
    pollfd PollFds[2] = {};
    nfds_t PollCount = 1;
    std::unique_ptr<CRdPort> RdPort;
    ReaderProtocol Protocol = RP_TEXT;
    ReaderModel m_ConnectedModel = RM_NONE;
    PortType m_OpenType = PT_UNKNOWN;
    std::string m_LogTag;
    bool TemicSeen = false;
    bool NoCardPending = false;
    bool TemicCapable = false;
    bool IsoAllowed = false;
    bool IsoActive = false;
    unsigned int LastMifStatus = 0x55;
    uint8_t Sequence = 0;
    Clock::time_point LastTemicTime{};
    uint16_t TemicScanParam = 0xFFFF;
    CardUID LastTemic;
    std::vector<unsigned char> RequestBuffer;
    std::vector<unsigned char> ReplyData;
    Clock::time_point LastRequestTime{};
    Clock::time_point LastScanTime{};
};
