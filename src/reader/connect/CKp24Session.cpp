/*
 * Runs the KP24 protocol as a session on a shared CReaderLink, reporting card state to a
 * CCardSink. Kp24_Exec hands each request to ExchangeFrame together with a frame finder and a
 * decoder. ReadCard, ScanCards and DoWork keep the same id selection and indication as the connect
 * thread's KP24 code, with a scan every kScanPeriodMs. Prepare switches the port to the fast baud
 * rate and scans once, so the card state is set before the connection is reported.
 */
#include "reader/connect/CKp24Session.h"

#include <algorithm>

#include "core/CDebugLog.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"
#include "reader/connect/ConnectTypes.h"
#include "reader/connect/SameCardInfo.h"
#include "reader/protocol/Kp24Frame.h"
#include "reader/protocol/RdInfo.h"

namespace {
// Resets the id first so that bytes past count are zero; the caller checks that reply holds from +
// count bytes.
void CopyId(const std::vector<unsigned char>& reply, std::size_t from, std::size_t count, CardUID* uid)
{
    *uid = CardUID{};
    std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(from), count, uid->bytes);
    uid->length = static_cast<int8_t>(count);
}
}

void CKp24Session::Prepare(ReaderModel, unsigned int)
{
    CRdPort& port = m_Link.Port();
    // Only the baud rate changes; the port's stop-bit setting is kept.
    port.SetConfig(kRdFastBaud, port.TwoStopBits);
    port.BinaryLog = true;
    // Scans once before the connect completes, so a card already lying on the reader is reported.
    Kp24_ScanCards(false);
}

bool CKp24Session::Kp24_Exec(unsigned char cmd, const void* data, unsigned long len,
                             std::vector<unsigned char>* reply)
{
    Kp24_EncodeRequest(static_cast<Kp24Cmd>(cmd), data, len, &RequestBuffer);
    bool ok = false;
    try {
        m_Link.ExchangeFrame({
            RequestBuffer,
            {},
            [](std::vector<unsigned char>& in, std::size_t* frameLen) { return Kp24_FindResponse(in, frameLen); },
            [&](unsigned char const* frame, std::size_t frameLen) {
                unsigned char answered = 0;
                // One frame is decoded, up to its END: a second frame in the same read must not spoil the first.
                if (Kp24_DecodeResponse(frame, frameLen, &answered, &ok, reply) && answered == cmd)
                    return true;
                if (g_Debug.IsLoggable(LOG_ERROR))
                    g_Debug.LogMsg(LOG_ERROR,
                                   MakeLogTag("CConnectThread", "CConnectThread", "Kp24_Exec", __LINE__).c_str(),
                                   "Kp24 bad response");
                return false;
            },
        });
    } catch (const CMyException& e) {
        // Only timeouts are logged here, and every exception is rethrown unchanged.
        if (e.status() == MY_NO_RESPONSE && g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, "CConnectThread", "Kp24 cmd 0x%.2X timeout", cmd);
        throw;
    }
    // This is the ok flag of the accepted answer; false means the reader answered negatively.
    return ok;
}

void CKp24Session::Kp24_Sign(unsigned char a, unsigned char b)
{
    const unsigned char req[] = {a, b};
    if (!Kp24_Exec(KP24_INDICATION, req, sizeof(req), &ReplyData))
        ThrowMyException(MY_DEVICE_ERROR);
}

bool CKp24Session::Kp24_ReadCard(unsigned char a, unsigned char b, CardUID* emMarine, CardUID* longId)
{
    *emMarine = CardUID{};
    *longId = CardUID{};
    const unsigned char req[] = {0x0B, a, b};
    const bool full = Kp24_Exec(KP24_READ_CARD, req, sizeof(req), &ReplyData);
    const std::vector<unsigned char>& r = ReplyData;
    // When the answer is not full, bytes 1..5 form an EM-Marine id only if bit 0x20 of byte 0 is
    // set. When it is full, bytes 1..8 give the long id and bytes 9..13 the EM-Marine id.
    if (!full) {
        if (r.size() > 5 && (r[0] & 0x20))
            CopyId(r, 1, 5, emMarine);
        return true;
    }
    if (r.size() > 8)
        CopyId(r, 1, 8, longId);
    if (r.size() > 13)
        CopyId(r, 9, 5, emMarine);
    return true;
}

void CKp24Session::Kp24_ScanCards(bool lostFirst)
{
    // Stamped first, so a scan that throws still waits a full period.
    LastScanTime = std::chrono::steady_clock::now();
    if (lostFirst)
        m_Sink.SetNoCard();
    CardUID emMarine;
    CardUID longId;
    Kp24_ReadCard(0x64, 0x03, &emMarine, &longId);

    CardInfo record;
    if (longId.length != 0) {
        // When both ids are present, EM-Marine wins unless Temic reading is enabled.
        const bool preferEm = emMarine.length != 0 && !m_Sink.ReadSettings().tmcEnabled;
        record.type = preferEm ? CT_EM_MARINE : CT_TEMIC;
        record.uid = preferEm ? emMarine : longId;
    } else if (emMarine.length != 0) {
        record.type = CT_EM_MARINE;
        record.uid = emMarine;
    } else if (!m_Sink.SetNoCard() && !lostFirst) {
        return;
    }
    // A card equal to the current one is not reported again.
    if (record.uid.length != 0 && !SameCardInfo(record, m_Sink.CurrentCard()))
        m_Sink.SetCardInfo(record);

    if (m_Sink.HasCard()) {
        Kp24_Sign(0x01, 0x00);
    } else {
        Kp24_Sign(0x0C, 0x05);
        Kp24_Sign(0x02, 0x00);
    }
}

void CKp24Session::DoWork()
{
    if (std::chrono::steady_clock::now() - LastScanTime >= std::chrono::milliseconds(kScanPeriodMs))
        Kp24_ScanCards(false);
    // Shortens the poll so the thread wakes when the next scan is due.
    m_Link.LowerPollTimeout(kScanPeriodMs - CReaderLink::ElapsedMs(LastScanTime));
}
