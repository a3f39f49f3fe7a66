#include "reader/connect/CMifSession.h"

#include <algorithm>

#include "reader/connect/CReaderLink.h"

namespace {
constexpr unsigned char kSpeed115200 = 4;
constexpr unsigned char kSpeed230400 = 5;
constexpr unsigned int kQ7UsbMfFastVersion = 0x01080000;
constexpr unsigned char kMifNotOffered = 0x02;
// Text mode at the reader's power-up rate: a speed index outside the table.
constexpr unsigned char kMifToText[] = {0x00, 0x08};
// A reader that takes the frame answers within milliseconds; one that fell back to text mode at
// another rate never does, and must not hold up the info request for a whole request timeout.
constexpr unsigned int kToTextAnswerMs = 1000;
// Offset of the command data in a request frame: start, sequence, length, command.
constexpr unsigned long kMifDataOffset = 4;
constexpr unsigned long kMifChecksumSize = 2;

unsigned char Lo(unsigned int v)
{
    return static_cast<unsigned char>(v & 0xFF);
}
}

void CMifSession::Prepare(ReaderModel model, unsigned int version)
{
    m_Model = model;
    IsoAllowed = true;
    IsoActive = false;
    CRdPort& port = m_Link.Port();
    port.SetConfig(port.BaudRate, port.TwoStopBits);
    port.BinaryLog = true;

    unsigned char speed = kMifKeepSpeed;
    const unsigned int major = version >> 24;
    const unsigned int minor = (version >> 16) & 0xFF;
    if (model == RM_Q7_USB_MFI || model == RM_LATTICE6) {
        speed = kSpeed115200;
    } else if (model == RM_Q7_USB_MF) {
        if (version == kQ7UsbMfFastVersion)
            speed = kSpeed115200;
    } else if (model == RM_LATTICE3_NET && (major >= 3 || (major == 2 && minor >= 10))) {
        speed = port.test_baud_rate(230400) ? kSpeed230400 : kSpeed115200;
        // The probe leaves the line at the tried rate; the reader still listens at the old one
        // until it has the speed command.
        port.SetConfig(port.BaudRate, port.TwoStopBits);
    }
    // Marked before the request: the reader may take it even when its answer is lost.
    m_BinaryPort = port.Name;
    m_BinaryBaud = speed != kMifKeepSpeed ? kMifSpeeds[speed] : port.BaudRate;
    Mif_SetAsciiMode(0x01, speed);
    if (speed != kMifKeepSpeed)
        port.SetConfig(kMifSpeeds[speed], port.TwoStopBits);
    Mif_ScanCards(false, true);
}

unsigned char CMifSession::Mif_Exec(MifCmd cmd, const void* data, int len, std::vector<unsigned char>* reply,
                                    SSecretRange secret)
{
    if (!reply)
        reply = &ReplyData;
    ++Sequence;
    Mif_EncodeRequest(Sequence, cmd, data, len, &RequestBuffer);
    // The checksum is a plain sum: beside the masked key it would give away the key's byte sum,
    // and with the rest of the frame in the clear, that narrows the key down.
    const SSecretRange framed[] = {{secret.from + kMifDataOffset, secret.count},
                                   {RequestBuffer.size() - kMifChecksumSize, kMifChecksumSize}};
    unsigned char status = 0;
    m_Link.ExchangeFrame({
        RequestBuffer,
        std::span<SSecretRange const>(framed, secret.count ? 2 : 0),
        [this](std::vector<unsigned char>& in, std::size_t* frameLen) {
            return Mif_FindResponse(in, Sequence, frameLen);
        },
        [&](unsigned char const* frame, std::size_t frameLen) {
            unsigned char seq = 0;
            return Mif_DecodeResponse(frame, static_cast<int>(frameLen), &seq, &status, reply);
        },
    });
    LastMifStatus = status;
    return status;
}

MyStatus CMifSession::_Mif_Op(MifOp op, const void* data, int len, SSecretRange secret)
{
    const unsigned char status = Mif_Exec(kMifOps[op].cmd, data, len, &ReplyData, secret);
    const MyStatus result = Mif_MapStatus(op, status, ReplyData.size());
    // A memory read answered OK but short is the card's read failing, not the link: the caller
    // reports the card with it instead of the exception unwinding past the report.
    const bool memoryRead = op == MO_READ16 || op == MO_READ16_PLUS;
    if (result == MY_DEVICE_ERROR || (result == MY_BAD_RESPONSE && !memoryRead))
        ThrowMyException(result);
    if (result != MY_OK)
        m_Link.LastError = result;
    return result;
}

void CMifSession::Close(bool fast)
{
    if (fast || !m_Link.HasPort())
        return;
    // Leave the reader in text mode for whoever opens it next; no answer is awaited.
    ++Sequence;
    Mif_EncodeRequest(Sequence, MIF_SET_ASCII_MODE, kMifToText, sizeof(kMifToText), &RequestBuffer);
    if (m_Link.SendQuietly(RequestBuffer))
        m_BinaryPort.clear();
}

void CMifSession::BeforeIdentify()
{
    CRdPort& port = m_Link.Port();
    if (m_BinaryPort.empty() || port.Name != m_BinaryPort)
        return;
    // The same request as on closing, at the rate the reader was left at; the info request then
    // finds it in text mode at its power-up rate.
    const unsigned int identBaud = port.BaudRate;
    const bool binaryLog = port.BinaryLog;
    port.SetConfig(m_BinaryBaud, port.TwoStopBits);
    port.BinaryLog = true;
    ++Sequence;
    Mif_EncodeRequest(Sequence, MIF_SET_ASCII_MODE, kMifToText, sizeof(kMifToText), &RequestBuffer);
    const unsigned int timeout = std::min(m_Link.RequestTimeout(), kToTextAnswerMs);
    m_Link.SendPort(RequestBuffer.data(), RequestBuffer.size(), timeout);
    std::size_t frameLen = 0;
    if (m_Link.ReceiveUntil(timeout, [&] { return Mif_FindResponse(port.InData, Sequence, &frameLen); })) {
        unsigned char seq = 0;
        unsigned char status = 0;
        if (Mif_DecodeResponse(port.InData.data(), static_cast<int>(frameLen), &seq, &status, &ReplyData) &&
            status == kMifStatusOk)
            m_BinaryPort.clear();
    }
    // Without an answer the reader has fallen back by itself, or is not there: the info request
    // tells which, and the mark stays for the next attempt.
    port.Clear();
    port.SetConfig(identBaud, port.TwoStopBits);
    port.BinaryLog = binaryLog;
}

void CMifSession::Mif_Sign(unsigned char a, unsigned char b)
{
    const unsigned char req[] = {a, b};
    _Mif_Op(MO_SIGN, req, sizeof(req));
}

void CMifSession::Mif_Reset1356()
{
    const unsigned char req[] = {0x00, 0x0A, 0x00};
    _Mif_Op(MO_RESET1356, req, sizeof(req));
}

void CMifSession::Mif_PowerOff()
{
    const unsigned char req[] = {0x00};
    _Mif_Op(MO_POWER_OFF, req, sizeof(req));
}

void CMifSession::Mif_SetAsciiMode(unsigned char mode, unsigned char speedIndex)
{
    const unsigned char req[] = {mode, speedIndex};
    _Mif_Op(MO_SET_ASCII_MODE, req, sizeof(req));
}

bool CMifSession::Mif_RAS(bool wake, uint16_t* atqa, uint8_t* sak, CardUID* uid)
{
    IsoActive = false;
    const unsigned char req[] = {static_cast<unsigned char>(wake ? 0x80 : 0x00)};
    if (_Mif_Op(MO_RAS, req, sizeof(req)) != MY_OK)
        return false;
    *atqa = static_cast<uint16_t>(ReplyData[0] | (ReplyData[1] << 8));
    *sak = ReplyData[2];
    *uid = CardUID{};
    const std::size_t n = std::min<std::size_t>(ReplyData.size() - 3, CardUID::kMaxLength);
    std::copy_n(ReplyData.begin() + 3, n, uid->bytes);
    uid->length = static_cast<int8_t>(n);
    return true;
}

bool CMifSession::Mif_RR(bool wake, const CardUID& uid)
{
    IsoActive = false;
    std::vector<unsigned char> req;
    req.push_back(wake ? 0x81 : 0x01);
    req.insert(req.end(), uid.bytes, uid.bytes + uid.length);
    return _Mif_Op(MO_RR, req.data(), static_cast<int>(req.size())) == MY_OK;
}

MyStatus CMifSession::Mif_RATS(std::vector<unsigned char>* ats)
{
    ats->clear();
    // A reader that refused RATS once never gets an ISO 14443-4 command again on this connection.
    if (!IsoAllowed) {
        m_Link.LastError = MY_UNKNOWN_ERROR;
        return MY_UNKNOWN_ERROR;
    }
    IsoActive = true;
    const unsigned char req[] = {0x00};
    const unsigned char status = Mif_Exec(MIF_RATS, req, sizeof(req), ats);
    const MyStatus result = Mif_MapStatus(MO_RATS, status, ats->size());
    if (status == kMifNotOffered)
        IsoAllowed = false;
    if (result != MY_OK) {
        ats->clear();
        m_Link.LastError = result;
    }
    return result;
}

MyStatus CMifSession::Mif_Auth(bool keyB, uint8_t block, long key)
{
    unsigned char req[8] = {static_cast<unsigned char>(keyB ? 0x03 : 0x02), block};
    for (int i = 0; i < 6; ++i)
        req[2 + i] = Lo(static_cast<unsigned int>(static_cast<unsigned long>(key) >> (8 * i)));
    return _Mif_Op(MO_AUTH, req, sizeof(req), {2, 6});
}

MyStatus CMifSession::Mif_AuthByMask(bool keyB, uint8_t block, unsigned int mask)
{
    const unsigned char req[8] = {static_cast<unsigned char>(keyB ? 0x01 : 0x00), block, Lo(mask), Lo(mask >> 8),
                                  Lo(mask >> 16), Lo(mask >> 24), 0x00, 0x00};
    return _Mif_Op(MO_AUTH_BY_MASK, req, sizeof(req));
}

MyStatus CMifSession::Mif_Read16(uint8_t block, uint8_t* data)
{
    const unsigned char req[] = {block};
    const MyStatus result = _Mif_Op(MO_READ16, req, sizeof(req));
    if (result == MY_OK)
        std::copy_n(ReplyData.begin(), 16, data);
    return result;
}

MyStatus CMifSession::Mif_AuthPlus(uint16_t keyBlock, const uint8_t* key)
{
    unsigned char req[19] = {0x02, Lo(keyBlock), Lo(keyBlock >> 8)};
    std::copy_n(key, 16, req + 3);
    return _Mif_Op(MO_AUTH_PLUS, req, sizeof(req), {3, 16});
}

MyStatus CMifSession::Mif_AuthPlusByMask(bool keyB, uint16_t keyBlock, unsigned int mask)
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

MyStatus CMifSession::Mif_Read16Plus(bool openText, uint16_t block, uint8_t* data)
{
    const unsigned char req[] = {static_cast<unsigned char>(openText ? 0x02 : 0x00), Lo(block), Lo(block >> 8), 0x01};
    const MyStatus result = _Mif_Op(MO_READ16_PLUS, req, sizeof(req));
    if (result == MY_OK)
        std::copy_n(ReplyData.begin(), 16, data);
    return result;
}

unsigned char CMifSession::Mif_IsoMp4(const void* data, int len, std::vector<unsigned char>* reply,
                                         SSecretRange secret)
{
    if (!IsoAllowed) {
        reply->clear();
        return kMifNotOffered;
    }
    return Mif_Exec(MIF_ISO_MP4, data, len, reply, secret);
}

bool CMifSession::Mif_GetVersion(std::vector<unsigned char>* reply)
{
    const unsigned char req[] = {0x01, 0x60};
    if (Mif_IsoMp4(req, sizeof(req), reply) != kMifStatusOk)
        return false;
    if (reply->size() < 8) {
        m_Link.LastError = MY_DEVICE_ERROR;
        return false;
    }
    return true;
}
