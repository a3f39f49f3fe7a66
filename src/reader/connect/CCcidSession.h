#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include <winscard.h>

#include "reader/connect/CReaderSession.h"
#include "reader/pcsc/CCcidConnection.h"
#include "reader/pcsc/CScContext.h"
#include "reader/port/TrafficLog.h"

/// PC/SC readers: nothing is polled; the PC/SC monitor's notifications wake the thread, and each
/// card presented is connected once, classified by its ATR and read with the PC/SC part 3
/// pseudo-APDUs.
class CCcidSession : public CReaderSession {
public:
    using CReaderSession::CReaderSession;
    ~CCcidSession() override;

    /// The monitor that tells of cards; none: cards are never seen. Set before the thread starts.
    void SetMonitor(CCcidConnection* monitor) { m_pMonitor = monitor; }
    /// Takes a context and registers with the monitor for reader `name`. False with LastError
    /// MY_PORT_NOT_EXISTS when no such reader is attached, or MY_SMART_CARD_ERROR.
    bool _TryOpenCcidPort(const std::string& name);
    /// Nothing to prepare: the reader needs no command set switched on.
    void Prepare(ReaderModel, unsigned int) override {}
    /// DoCcidWork: handles the notifications that arrived since the last pass.
    void DoWork() override;
    /// Releases the card, the monitor registration and the context.
    void Close(bool fast) override;

private:
    /// Bits of CcidEvents.
    static constexpr unsigned int kReaderChanged = 1;
    static constexpr unsigned int kReaderPresent = 2;
    static constexpr unsigned int kCardChanged = 4;
    static constexpr unsigned int kCardPresent = 8;
    /// The monitor rebuilt its reader list (the daemon may have gone): our reader is looked for again.
    static constexpr unsigned int kReadersChanged = 16;

    /// Runs on the PC/SC monitor's thread, under the monitor's mutex.
    void OnCcidNotify(CCcidConnection* connection, CCcidConnection::MsgKind kind, const char* readerName);
    void ProcessCcidEvents();
    bool _Ccid_OpenCard();
    void _Ccid_CloseCard();
    bool _ReaderAttached(const std::string& name);

    bool Ccid_GetUID(CardUID* uid);
    /// READ BINARY of `length` bytes at `block`; `*received` is the buffer size on entry and the
    /// data length (status word dropped) on return.
    bool Ccid_ReadData(uint8_t block, uint8_t length, uint8_t* buffer, unsigned long* received);
    bool Ccid_LoadKey(long key);
    bool Ccid_Auth(uint8_t block, bool keyB);
    void _Ccid_ReadClassicData(CardInfo& info, int sector, int block, bool keyB, bool byMask, long key);
    void _Ccid_ReadULData(CardInfo& info, int page, int count);
    /// One SCardTransmit, checked and logged; `secrets` are masked in the logged command.
    bool _Transmit(std::span<uint8_t const> command, uint8_t* response, unsigned long* responseLen,
                   std::span<SSecretRange const> secrets = {});

    bool CheckScStatus(LONG rc);
    bool CheckScResponse(const uint8_t* response, unsigned long length);

    // Shared with the monitor thread.
    std::mutex m_Mutex;
    std::string m_sReaderName;
    unsigned int CcidEvents = 0;

    // Worker thread only.
    CCcidConnection* m_pMonitor = nullptr;
    CScContext ScContext;
    int CcidCallbackId = -1;
    SCARDHANDLE ScCard = 0;
    const SCARD_IO_REQUEST* ScPci = SCARD_PCI_T1;
};
