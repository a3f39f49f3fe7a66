/*
 * Speaks the Mifare binary protocol. Mif_Exec frames each request with a fresh sequence number and
 * sends it with any key bytes marked secret. It then waits for the reply frame carrying that
 * sequence and returns the reader's raw status byte, retrying and finally throwing on silence or
 * garbled frames. _Mif_Op maps that status per operation through kMifOps and Mif_MapStatus: device
 * and bad-response errors are thrown, and other failures are recorded in LastError. The remaining
 * methods pack their arguments, with multi-byte values low byte first, and read results from
 * ReplyData, while IsoAllowed and IsoActive track whether ISO 14443-4 commands may run and do run.
 */
#include "reader/connect/CConnectThread.h"

#include <algorithm>

#include "reader/port/CRdPort.h"

namespace {
// A RATS answer with this status clears IsoAllowed, and Mif_IsoMp4 returns this status itself
// without sending.
constexpr unsigned char kMifNotOffered = 0x02;
// Offset of the command data in a request frame: start, sequence, length, command.
constexpr unsigned long kMifDataOffset = 4;

// Gives the low byte of v; for example, Lo(0x1234) is 0x34 and Lo(0x1234 >> 8) is 0x12.
unsigned char Lo(unsigned int v)
{
    return static_cast<unsigned char>(v & 0xFF);
}
}

unsigned char CConnectThread::Mif_Exec(MifCmd cmd, const void* data, int len, std::vector<unsigned char>* reply,
                                       SSecretRange secret)
{
    if (!reply)
        reply = &ReplyData;
    // Incremented once per call, not per attempt, so every retry carries the same number and
    // Mif_FindResponse ignores stray replies to earlier requests.
    ++Sequence;
    Mif_EncodeRequest(Sequence, cmd, data, len, &RequestBuffer);
    // The secret range comes in command-data offsets. For example, the key at data offset 2 in
    // Mif_Auth becomes frame bytes 6..11, and a zero count passes an empty span.
    const SSecretRange framed = {secret.from + kMifDataOffset, secret.count};
    const std::span<SSecretRange const> secrets(&framed, secret.count ? 1 : 0);
    // Preset so that attempts which all time out throw MY_NO_RESPONSE.
    LastError = MY_NO_RESPONSE;
    const int attempts = RequestAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = RequestTimeout;
        SendPort(RequestBuffer.data(), RequestBuffer.size(), timeout, secrets);
        std::size_t frameLen = 0;
        if (!_ReceiveUntil(timeout, [&] { return Mif_FindResponse(RdPort->InData, Sequence, &frameLen); })) {
            RdPort->Clear();
            continue;
        }
        unsigned char seq = 0;
        unsigned char status = 0;
        // Only the frame itself is decoded: bytes that trail it in the same read must not
        // turn a good answer into a bad one.
        const bool ok = Mif_DecodeResponse(RdPort->InData.data(), static_cast<int>(frameLen), &seq, &status, reply);
        RdPort->InData.clear();
        if (ok) {
            LastMifStatus = status;
            // The status is returned uninterpreted, and any decoded frame ends the retries, even
            // one reporting a failure.
            return status;
        }
        RdPort->Clear();
        LastError = MY_BAD_RESPONSE;
    }
    if (RdPort)
        RdPort->InData.clear();
    ThrowMyException(LastError);
}

MyStatus CConnectThread::_Mif_Op(MifOp op, const void* data, int len, SSecretRange secret)
{
    const unsigned char status = Mif_Exec(kMifOps[op].cmd, data, len, &ReplyData, secret);
    // The reply size is passed so that the mapping can judge the length of the answer.
    const MyStatus result = Mif_MapStatus(op, status, ReplyData.size());
    if (result == MY_DEVICE_ERROR || result == MY_BAD_RESPONSE)
        ThrowMyException(result);
    // Other non-OK results are not thrown; they are returned to the caller and kept in LastError.
    if (result != MY_OK)
        LastError = result;
    return result;
}

void CConnectThread::_SendTextModeQuietly()
{
    // Leave the reader in text mode for whoever opens it next; no answer is awaited.
    try {
        const unsigned char req[] = {0x00, 0x08};
        // The sequence still advances, so later requests keep distinct numbers.
        ++Sequence;
        Mif_EncodeRequest(Sequence, MIF_SET_ASCII_MODE, req, sizeof(req), &RequestBuffer);
        // When Send returns true nothing more is waited for. Otherwise the loop polls until the
        // output queue drains or RequestTimeout passes.
        if (RdPort->Send(RequestBuffer.data(), RequestBuffer.size()))
            return;
        _UpdatePollOut();
        const Clock::time_point start = Clock::now();
        const unsigned int timeout = RequestTimeout;
        while (!RdPort->OutData.empty()) {
            const int left = _PollRemaining(start, timeout);
            if (left <= 0)
                return;
            // revents are cleared before each poll, so ProcessEvents sees only this round's
            // events.
            PollFds[0].revents = 0;
            PollFds[1].revents = 0;
            if (::poll(PollFds, PollCount, left) <= 0)
                return;
            ProcessEvents();
        }
    } catch (const std::exception&) {
        // The port is closed next in any case.
    }
}

void CConnectThread::Mif_Sign(unsigned char a, unsigned char b)
{
    const unsigned char req[] = {a, b};
    _Mif_Op(MO_SIGN, req, sizeof(req));
}

void CConnectThread::Mif_Reset1356()
{
    const unsigned char req[] = {0x00, 0x0A, 0x00};
    _Mif_Op(MO_RESET1356, req, sizeof(req));
}

void CConnectThread::Mif_PowerOff()
{
    const unsigned char req[] = {0x00};
    _Mif_Op(MO_POWER_OFF, req, sizeof(req));
}

void CConnectThread::Mif_SetAsciiMode(unsigned char mode, unsigned char speedIndex)
{
    const unsigned char req[] = {mode, speedIndex};
    _Mif_Op(MO_SET_ASCII_MODE, req, sizeof(req));
}

bool CConnectThread::Mif_RAS(bool wake, uint16_t* atqa, uint8_t* sak, CardUID* uid)
{
    // A new select ends any ISO 14443-4 session on the card.
    IsoActive = false;
    const unsigned char req[] = {static_cast<unsigned char>(wake ? 0x80 : 0x00)};
    if (_Mif_Op(MO_RAS, req, sizeof(req)) != MY_OK)
        return false;
    *atqa = static_cast<uint16_t>(ReplyData[0] | (ReplyData[1] << 8));
    *sak = ReplyData[2];
    *uid = CardUID{};
    // The reply holds ATQA low byte first at 0..1, SAK at 2 and the UID from 3, capped at
    // CardUID::kMaxLength. For example, {0x04,0x00,0x08,a,b,c,d} gives ATQA 0x0004, SAK 0x08 and a
    // 4-byte UID.
    const std::size_t n = std::min<std::size_t>(ReplyData.size() - 3, CardUID::kMaxLength);
    std::copy_n(ReplyData.begin() + 3, n, uid->bytes);
    uid->length = static_cast<int8_t>(n);
    return true;
}

bool CConnectThread::Mif_RR(bool wake, const CardUID& uid)
{
    IsoActive = false;
    std::vector<unsigned char> req;
    // The first byte chooses wake (0x81) or not (0x01), and the UID bytes follow it.
    req.push_back(wake ? 0x81 : 0x01);
    req.insert(req.end(), uid.bytes, uid.bytes + uid.length);
    return _Mif_Op(MO_RR, req.data(), static_cast<int>(req.size())) == MY_OK;
}

MyStatus CConnectThread::Mif_RATS(std::vector<unsigned char>* ats)
{
    ats->clear();
    // A reader that refused RATS once never gets an ISO 14443-4 command again on this connection.
    if (!IsoAllowed) {
        LastError = MY_UNKNOWN_ERROR;
        return MY_UNKNOWN_ERROR;
    }
    // Set before sending, so it stays true even when RATS fails.
    IsoActive = true;
    const unsigned char req[] = {0x00};
    // Goes straight to Mif_Exec, so no status is thrown and every failure is returned.
    const unsigned char status = Mif_Exec(MIF_RATS, req, sizeof(req), ats);
    const MyStatus result = Mif_MapStatus(MO_RATS, status, ats->size());
    if (status == kMifNotOffered)
        IsoAllowed = false;
    if (result != MY_OK) {
        ats->clear();
        LastError = result;
    }
    return result;
}

MyStatus CConnectThread::Mif_Auth(bool keyB, uint8_t block, long key)
{
    unsigned char req[8] = {static_cast<unsigned char>(keyB ? 0x03 : 0x02), block};
    // The key is packed low byte first into bytes 2..7, and bits above the 48th are dropped; for
    // example, 0x0A0B0C0D0E0F gives 0F 0E 0D 0C 0B 0A. The range {2, 6} marks these bytes secret.
    for (int i = 0; i < 6; ++i)
        req[2 + i] = Lo(static_cast<unsigned int>(static_cast<unsigned long>(key) >> (8 * i)));
    return _Mif_Op(MO_AUTH, req, sizeof(req), {2, 6});
}

MyStatus CConnectThread::Mif_AuthByMask(bool keyB, uint8_t block, unsigned int mask)
{
    // The mask goes low byte first into bytes 2..5, followed by two zero bytes, and no secret
    // range is passed.
    const unsigned char req[8] = {static_cast<unsigned char>(keyB ? 0x01 : 0x00), block, Lo(mask), Lo(mask >> 8),
                                  Lo(mask >> 16), Lo(mask >> 24), 0x00, 0x00};
    return _Mif_Op(MO_AUTH_BY_MASK, req, sizeof(req));
}

MyStatus CConnectThread::Mif_Read16(uint8_t block, uint8_t* data)
{
    const unsigned char req[] = {block};
    const MyStatus result = _Mif_Op(MO_READ16, req, sizeof(req));
    // data must have room for 16 bytes.
    if (result == MY_OK)
        std::copy_n(ReplyData.begin(), 16, data);
    return result;
}

MyStatus CConnectThread::Mif_AuthPlus(uint16_t keyBlock, const uint8_t* key)
{
    // The key block goes low byte first into bytes 1..2, and the 16-byte key fills bytes 3..18,
    // marked secret by {3, 16}.
    unsigned char req[19] = {0x02, Lo(keyBlock), Lo(keyBlock >> 8)};
    std::copy_n(key, 16, req + 3);
    return _Mif_Op(MO_AUTH_PLUS, req, sizeof(req), {3, 16});
}

MyStatus CConnectThread::Mif_AuthPlusByMask(bool keyB, uint16_t keyBlock, unsigned int mask)
{
    const unsigned char req[9] = {static_cast<unsigned char>(keyB ? 0x01 : 0x00),
                                  Lo(keyBlock),
                                  Lo(keyBlock >> 8),
                                  Lo(mask),
                                  Lo(mask >> 8),
                                  Lo(mask >> 16),
                                  Lo(mask >> 24),
                                  0x00,
                                  0x00};
    return _Mif_Op(MO_AUTH_PLUS_BY_MASK, req, sizeof(req));
}

MyStatus CConnectThread::Mif_Read16Plus(bool openText, uint16_t block, uint8_t* data)
{
    // The first byte is 0x02 when openText is set and 0x00 otherwise; the block follows low byte
    // first.
    const unsigned char req[] = {static_cast<unsigned char>(openText ? 0x02 : 0x00), Lo(block), Lo(block >> 8), 0x01};
    const MyStatus result = _Mif_Op(MO_READ16_PLUS, req, sizeof(req));
    if (result == MY_OK)
        std::copy_n(ReplyData.begin(), 16, data);
    return result;
}

unsigned char CConnectThread::Mif_IsoMp4(const void* data, int len, std::vector<unsigned char>* reply,
                                         SSecretRange secret)
{
    // Nothing is sent; the caller gets an empty reply and kMifNotOffered.
    if (!IsoAllowed) {
        reply->clear();
        return kMifNotOffered;
    }
    return Mif_Exec(MIF_ISO_MP4, data, len, reply, secret);
}

bool CConnectThread::Mif_GetVersion(std::vector<unsigned char>* reply)
{
    const unsigned char req[] = {0x01, 0x60};
    // A non-OK status returns false without setting LastError, while a reply shorter than 8 bytes
    // sets MY_DEVICE_ERROR.
    if (Mif_IsoMp4(req, sizeof(req), reply) != kMifStatusOk)
        return false;
    if (reply->size() < 8) {
        LastError = MY_DEVICE_ERROR;
        return false;
    }
    return true;
}
