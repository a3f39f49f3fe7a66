/*
 * Runs the KP24 binary protocol on the connect thread. Kp24_Exec frames a command, sends it and
 * waits for the END byte, retrying up to RequestAttempts times and throwing LastError when every
 * attempt fails. Kp24_ScanCards reads both id kinds through Kp24_ReadCard, reports the card state
 * and drives the reader indication. DoKP24Work repeats that scan every 333 ms.
 */
#include "reader/connect/CConnectThread.h"

#include <algorithm>

#include "core/CDebugLog.h"
#include "reader/connect/SameCardInfo.h"
#include "reader/port/CRdPort.h"
#include "reader/protocol/ByteBuffer.h"
#include "reader/protocol/Kp24Frame.h"

namespace {
constexpr long kScanPeriodMs = 333;

// Resets the id first so that bytes past count are zero; the caller checks that reply holds from +
// count bytes.
void CopyId(const std::vector<unsigned char>& reply, std::size_t from, std::size_t count, CardUID* uid)
{
    *uid = CardUID{};
    std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(from), count, uid->bytes);
    uid->length = static_cast<int8_t>(count);
}
}

bool CConnectThread::Kp24_Exec(unsigned char cmd, const void* data, unsigned long len,
                               std::vector<unsigned char>* reply)
{
    Kp24_EncodeRequest(static_cast<Kp24Cmd>(cmd), data, len, &RequestBuffer);
    const int attempts = RequestAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = RequestTimeout;
        SendPort(RequestBuffer.data(), RequestBuffer.size(), timeout);
        int end = -1;
        // A wait that ends without an END byte just starts the next attempt.
        if (!_ReceiveUntil(timeout, [&] { return (end = Pos(RdPort->InData, kKp24End, 0)) >= 0; }))
            continue;
        unsigned char answered = 0;
        bool ok = false;
        // One frame is decoded, up to its END: a second frame in the same read must not spoil the first.
        if (Kp24_DecodeResponse(RdPort->InData.data(), static_cast<unsigned long>(end) + 1, &answered, &ok, reply) &&
            answered == cmd) {
            RdPort->InData.clear();
            // Returns the answer's ok flag, so a negative answer is not an exception here.
            return ok;
        }
        LastError = MY_BAD_RESPONSE;
        RdPort->Clear();
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsg(LOG_ERROR, MakeLogTag("CConnectThread", "CConnectThread", "Kp24_Exec", __LINE__).c_str(),
                           "Kp24 bad response");
    }
    if (RdPort)
        RdPort->InData.clear();
    // Reached only when every attempt failed; timeouts are logged, and then LastError is thrown.
    if (LastError == MY_NO_RESPONSE && g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, "CConnectThread", "Kp24 cmd 0x%.2X timeout", cmd);
    ThrowMyException(LastError);
}

void CConnectThread::Kp24_Sign(unsigned char a, unsigned char b)
{
    const unsigned char req[] = {a, b};
    if (!Kp24_Exec(KP24_INDICATION, req, sizeof(req), &ReplyData))
        ThrowMyException(MY_DEVICE_ERROR);
}

bool CConnectThread::Kp24_ReadCard(unsigned char a, unsigned char b, CardUID* emMarine, CardUID* longId)
{
    *emMarine = CardUID{};
    *longId = CardUID{};
    const unsigned char req[] = {0x0B, a, b};
    const bool full = Kp24_Exec(KP24_READ_CARD, req, sizeof(req), &ReplyData);
    // When the answer is not full, bytes 1..5 are taken as an EM-Marine id only if bit 0x20 of
    // byte 0 is set. When it is full, bytes 1..8 give the long id and bytes 9..13 the EM-Marine
    // id, so a 14-byte reply fills both.
    const std::vector<unsigned char>& r = ReplyData;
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

void CConnectThread::Kp24_ScanCards(bool lostFirst)
{
    // Stamped before the exchange, so a scan that throws still waits a full period before the next
    // one.
    LastScanTime = Clock::now();
    if (lostFirst)
        SetNoCard();
    CardUID emMarine;
    CardUID longId;
    Kp24_ReadCard(0x64, 0x03, &emMarine, &longId);

    CardInfo record;
    if (longId.length != 0) {
        // When both ids are present, EM-Marine wins unless Temic reading is enabled.
        const bool preferEm = emMarine.length != 0 && !_GetReadSettings().tmcEnabled;
        record.type = preferEm ? CT_EM_MARINE : CT_TEMIC;
        record.uid = preferEm ? emMarine : longId;
    } else if (emMarine.length != 0) {
        record.type = CT_EM_MARINE;
        record.uid = emMarine;
    } else if (!SetNoCard() && !lostFirst) {
        return;
    }
    // The same card seen again is not reported again.
    if (record.uid.length != 0 && !SameCardInfo(record, Card))
        SetCardInfo(record);

    if (_HasCard()) {
        Kp24_Sign(0x01, 0x00);
    } else {
        Kp24_Sign(0x0C, 0x05);
        Kp24_Sign(0x02, 0x00);
    }
}

void CConnectThread::DoKP24Work()
{
    if (Clock::now() - LastScanTime >= std::chrono::milliseconds(kScanPeriodMs))
        Kp24_ScanCards(false);
    // For example, 100 ms after the last scan the poll waits at most 233 ms.
    _LowerPollTimeout(kScanPeriodMs - _ElapsedMs(LastScanTime));
}
