/*
 * Runs the Mifare reader's periodic work. DoWork starts a scan once each scan period and keeps the
 * link from staying silent too long. A scan resets the field, identifies the card and compares it
 * with the sink's current card. For a new card it reads the configured block, stores the result,
 * sends power-off and signals through the reader. Reselection and the read helpers share
 * IsoActive: a card activated with RATS is reselected before Classic commands.
 */
#include "reader/connect/CMifSession.h"

#include <algorithm>

#include "core/MifareGeometry.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"
#include "reader/connect/ConnectTypes.h"
#include "reader/connect/SameCardInfo.h"

namespace {
constexpr long kKeepAliveMs = 18000;
constexpr unsigned int kFieldResetMs = 10;
constexpr uint16_t kPlusKeyBase = 0x4000;

bool IsPlusOrSmartMx(CardType type)
{
    return type >= CT_MF_PLUS && type <= CT_SMART_MX_4K;
}
}

void CMifSession::DoWork()
{
    if (Clock::now() - LastScanTime >= std::chrono::milliseconds(kScanPeriodMs))
        Mif_ScanCards(false, true);
    // The period counts from the start of the scan, so the scan's own exchanges do not stretch it.
    m_Link.LowerPollTimeout(kScanPeriodMs - CReaderLink::ElapsedMs(LastScanTime));
    const long sinceRequest = CReaderLink::ElapsedMs(m_Link.LastRequestTime());
    // With no request for 18000 ms, a set-mode request is sent as keep-alive; otherwise the poll
    // waits at most until that point. Example: 5000 ms since the last request lowers the timeout
    // to 13000 ms.
    if (sinceRequest < kKeepAliveMs) {
        m_Link.LowerPollTimeout(kKeepAliveMs - sinceRequest);
    } else {
        Mif_SetAsciiMode(0x01, 0x80);
        m_Link.LowerPollTimeout(kKeepAliveMs);
    }
}

void CMifSession::_Mif_ResetField()
{
    Mif_Reset1356();
    m_Link.SleepMs(kFieldResetMs);
}

bool CMifSession::_Mif_Reselect(const CardUID& uid)
{
    _Mif_ResetField();
    // This model is reselected with a wake-up select instead of RR. The UID it returns is not
    // compared, so any card answering counts as success.
    if (m_Model == RM_Q7_USB_MF) {
        uint16_t atqa = 0;
        uint8_t sak = 0;
        CardUID again;
        return Mif_RAS(true, &atqa, &sak, &again);
    }
    return Mif_RR(true, uid);
}

void CMifSession::Mif_ScanCards(bool lostFirst, bool signal)
{
    LastScanTime = Clock::now();
    _Mif_ResetField();
    // removedFirst holds the sink's answer to SetNoCard and later triggers the lost signal.
    const bool removedFirst = lostFirst && m_Sink.SetNoCard();

    CardInfo info;
    _Mif_IdentCard(false, &info);
    if (SameCardInfo(info, m_Sink.CurrentCard())) {
        if (signal)
            Mif_PowerOff();
        if (removedFirst)
            _Mif_Signal(true, false);
        return;
    }
    // An empty UID means no card. The empty info is stored, and the lost signal is given only if a
    // card was there before or was just removed.
    if (info.uid.length == 0) {
        const bool wasCard = m_Sink.HasCard();
        m_Sink.SetCardInfo(info);
        if (signal)
            Mif_PowerOff();
        if (wasCard || removedFirst)
            _Mif_Signal(true, false);
        return;
    }
    _Mif_ReadData(info, m_Sink.ReadSettings());
    m_Sink.SetCardInfo(info);
    if (signal)
        Mif_PowerOff();
    _Mif_Signal(false, m_Sink.IsConnecting());
}

void CMifSession::_Mif_Signal(bool lost, bool during)
{
    if (lost) {
        Mif_Sign(0xAB, 0x01);
    } else if (during) {
        Mif_Sign(0xAE, 0x01);
    } else {
        Mif_Sign(0xBE, 0x01);
        Mif_Sign(0x20, 0x01);
    }
}

// Plus and SmartMX cards are read as Classic in level 1 and with AES in level 3. Other levels and
// types read nothing and leave dataStatus untouched.
void CMifSession::_Mif_ReadData(CardInfo& info, const SCardReadSettings& rs)
{
    switch (info.type) {
    case CT_MF_ULTRALIGHT:
        if (rs.mfulEnabled)
            _Mif_ReadULData(info, rs.mfulPage, rs.mfulCount);
        return;
    case CT_MF_MINI:
    case CT_MF_CLASSIC_1K:
    case CT_MF_CLASSIC_2K:
    case CT_MF_CLASSIC_4K:
        if (rs.mfcEnabled)
            _Mif_ReadClassicData(info, rs.mfcSector, rs.mfcBlock, rs.mfcKeyB, rs.mfcByMask, rs.mfcKey, rs.mfcMask);
        return;
    default:
        break;
    }
    if (!IsPlusOrSmartMx(info.type))
        return;
    if (info.plusSL == MP_SL1 && rs.mfcEnabled)
        _Mif_ReadClassicData(info, rs.mfcSector, rs.mfcBlock, rs.mfcKeyB, rs.mfcByMask, rs.mfcKey, rs.mfcMask);
    else if (info.plusSL == MP_SL3 && rs.mfpEnabled)
        _Mif_ReadPlusData(info, rs.mfpSector, rs.mfpBlock, rs.mfpKeyB, rs.mfpByMask, rs.mfpKey, rs.mfpMask,
                          rs.mfpOpenText);
}

void CMifSession::_Mif_ReadClassicData(CardInfo& info, int sector, int block, bool keyB, bool byMask,
                                          long const& key, unsigned int mask)
{
    if (sector < 0 || sector >= Mif_SectorCount(info.type) || block < 0 || block >= Mif_BlocksInSector(sector)) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    const uint8_t first = static_cast<uint8_t>(Mif_FirstBlock(sector));
    const uint8_t address = static_cast<uint8_t>(first + block);
    // A card activated with RATS must be reselected before Classic authentication.
    if (IsoActive && !_Mif_Reselect(info.uid)) {
        info.dataStatus = MY_NO_CARD;
        return;
    }
    const MyStatus auth = byMask ? Mif_AuthByMask(keyB, first, mask) : Mif_Auth(keyB, first, key);
    if (auth != MY_OK) {
        info.dataStatus = auth;
        return;
    }
    const MyStatus read = Mif_Read16(address, info.data);
    if (read != MY_OK) {
        info.dataStatus = read;
        return;
    }
    info.dataSize = 16;
    info.dataStatus = MY_OK;
}

void CMifSession::_Mif_ReadPlusData(CardInfo& info, int sector, int block, bool keyB, bool byMask,
                                       MfPlusKey const& key, unsigned int mask, bool openText)
{
    // Only the types that tell their size have SL3 blocks to read.
    const int sectors = IsPlusOrSmartMx(info.type) && info.type != CT_MF_PLUS ? Mif_SectorCount(info.type) : 0;
    // CT_MF_PLUS gives zero sectors, so every sector fails with MY_BAD_PARAMS.
    if (sector < 0 || sector >= sectors || block < 0 || block >= Mif_BlocksInSector(sector)) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    // Level 3 commands need an activated card. A device error is thrown as in _Mif_Op, and any
    // other RATS failure reports no card.
    if (!IsoActive) {
        std::vector<unsigned char> ats;
        const MyStatus rats = Mif_RATS(&ats);
        if (rats == MY_DEVICE_ERROR)
            ThrowMyException(MY_DEVICE_ERROR);
        if (rats != MY_OK) {
            info.dataStatus = MY_NO_CARD;
            return;
        }
    }
    // Example: sector 5 gives key block 0x4000 + 10 = 0x400A.
    const uint16_t keyBlock = static_cast<uint16_t>(kPlusKeyBase + 2 * sector);
    const MyStatus auth = byMask ? Mif_AuthPlusByMask(keyB, keyBlock, mask) : Mif_AuthPlus(keyBlock, key.data());
    if (auth != MY_OK) {
        info.dataStatus = auth;
        return;
    }
    const uint16_t address = static_cast<uint16_t>(Mif_FirstBlock(sector) + block);
    const MyStatus read = Mif_Read16Plus(openText, address, info.data);
    if (read != MY_OK) {
        info.dataStatus = read;
        return;
    }
    info.dataSize = 16;
    info.dataStatus = MY_OK;
}

// A 16-byte read from page holds four 4-byte pages, and the first 4*count bytes are kept: page 4
// with count 2 keeps 8 bytes, pages 4 and 5. Being a memory read, a short answer returns a status
// instead of throwing.
void CMifSession::_Mif_ReadULData(CardInfo& info, int page, int count)
{
    if (count < 1 || count > 4 || page < 0 || page >= 16) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    uint8_t pages[16];
    const MyStatus read = Mif_Read16(static_cast<uint8_t>(page), pages);
    if (read != MY_OK) {
        info.dataStatus = read;
        return;
    }
    info.dataSize = static_cast<uint32_t>(4 * count);
    std::copy_n(pages, info.dataSize, info.data);
    info.dataStatus = MY_OK;
}
