/*
 * Builds and parses the binary frames of the Mifare reader and judges their answers. A request
 * holds the start byte, sequence number, total length, command, data, and a 16-bit little-endian
 * sum of everything before it. A response adds a status byte after the command echo.
 * Mif_FindResponse picks the frame of one sequence number out of the port input,
 * Mif_DecodeResponse checks and splits exactly those bytes, and Mif_MapStatus turns the status
 * into a MyStatus through the per-operation rules of kMifOps. MifAtqSakToCardType classifies a
 * card from its ATQA and SAK.
 */
#include "MifFrame.h"

#include <algorithm>
#include <cstring>

namespace {

// kNone carries the success status, so Mif_MapStatus never matches it; it fills unused rule slots.
constexpr MifStatusRule kNone{kMifStatusOk, MY_OK};
constexpr MifStatusRule kNoCard09{0x09, MY_NO_CARD};
constexpr MifStatusRule kAuthFailed{0x08, MY_CARD_AUTH_ERROR};
constexpr MifStatusRule kBadAddress{0x0D, MY_BAD_MIFARE_ADDRESS};
constexpr MifStatusRule kNoCard05{0x05, MY_NO_CARD};

// Byte sum kept to 16 bits; the frame code stores its low byte first.
unsigned int _Checksum(unsigned char const* bytes, std::size_t count)
{
    unsigned int sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return sum & 0xFFFF;
}

} // namespace

// Indexed by MifOp.
const std::array<MifOpInfo, kMifOpCount> kMifOps = {{
    {MIF_SIGN, 1, {kNone, kNone, kNone}},
    {MIF_RESET1356, 0, {kNone, kNone, kNone}},
    {MIF_POWER_OFF, 0, {kNone, kNone, kNone}},
    {MIF_SET_ASCII_MODE, 0, {kNone, kNone, kNone}},
    {MIF_HALT, 0, {MifStatusRule{0x09, MY_CARD_FAILURE}, kNone, kNone}},
    {MIF_RAS, 3, {kNoCard09, kNone, kNone}},
    {MIF_RR, 0, {kNoCard09, kNone, kNone}},
    {MIF_RATS, 0, {kNoCard09, MifStatusRule{0x02, MY_UNKNOWN_ERROR}, kNone}},
    {MIF_AUTH, 0, {kAuthFailed, kBadAddress, kNoCard05}},
    {MIF_AUTH, 1, {kAuthFailed, kBadAddress, kNoCard05}},
    {MIF_READ16, 16, {MifStatusRule{0x06, MY_NO_CARD}, kAuthFailed, kNone}},
    {MIF_AUTH_PLUS, 0, {kAuthFailed, kBadAddress, kNoCard05}},
    {MIF_AUTH_PLUS, 1, {kAuthFailed, kNoCard05, kNoCard09}},
    {MIF_READ16_PLUS, 16, {kNoCard09, kNone, kNone}},
}};

MyStatus Mif_MapStatus(MifOp op, unsigned char status, std::size_t replyLen)
{
    // Checked before indexing kMifOps, which holds exactly kMifOpCount entries.
    if (op >= kMifOpCount)
        return MY_DEVICE_ERROR;
    const MifOpInfo& info = kMifOps[op];
    if (status == kMifStatusOk)
        return replyLen < info.minReply ? MY_BAD_RESPONSE : MY_OK;
    // The first matching rule wins; for example, MO_AUTH with status 0x05 gives MY_NO_CARD, and
    // any unlisted status gives MY_DEVICE_ERROR.
    for (const MifStatusRule& rule : info.rules)
        if (rule.status != kMifStatusOk && rule.status == status)
            return rule.result;
    return MY_DEVICE_ERROR;
}

void Mif_EncodeRequest(unsigned char seq, MifCmd cmd, void const* data, int len, std::vector<unsigned char>* out)
{
    // The length byte counts the whole frame, so more data cannot be framed at all.
    if (len < 0 || len > kMifMaxData)
        ThrowMyException(MY_BAD_PARAMS);
    const int dataLen = len;
    // Total is data plus six framing bytes, so kMifMaxData (249) gives 255, the most the length
    // byte holds.
    const std::size_t total = static_cast<std::size_t>(dataLen) + kMifRequestOverhead;
    out->resize(total);
    unsigned char* p = out->data();
    p[0] = kMifStart;
    p[1] = seq;
    p[2] = static_cast<unsigned char>(total);
    p[3] = cmd;
    if (dataLen > 0)
        std::memcpy(p + 4, data, static_cast<std::size_t>(dataLen));
    // Example: seq 1, MIF_SIGN (0x20) and no data give total 6, and 0x02 + 0x01 + 0x06 + 0x20 =
    // 0x29 is sent as 0x29, 0x00.
    const unsigned int sum = _Checksum(p, total - 2);
    p[total - 2] = static_cast<unsigned char>(sum & 0xFF);
    p[total - 1] = static_cast<unsigned char>(sum >> 8);
}

bool Mif_DecodeResponse(unsigned char const* frame, int n, unsigned char* seq, unsigned char* status,
                        std::vector<unsigned char>* data)
{
    // The length byte must equal n, so `frame` must be one whole frame and nothing more.
    if (n < kMifResponseOverhead || frame[0] != kMifStart || frame[2] != n)
        return false;
    *seq = frame[1];
    const std::size_t len = static_cast<std::size_t>(n);
    // Data is the n - 7 bytes between the status byte at offset 4 and the two checksum bytes.
    data->resize(len - kMifResponseOverhead);
    // When the command echo is kMifNoChecksum, the checksum bytes are not compared.
    if (frame[3] != kMifNoChecksum) {
        const unsigned int sum = _Checksum(frame, len - 2);
        if (frame[len - 2] != (sum & 0xFF) || frame[len - 1] != (sum >> 8))
            return false;
    }
    *status = frame[4];
    if (!data->empty())
        std::memcpy(data->data(), frame + 5, data->size());
    return true;
}

bool Mif_FindResponse(std::vector<unsigned char>& in, unsigned char seq, std::size_t* frameLen)
{
    // One pass over the input and one erase at the end: a stream of start bytes must not cost
    // an erase of the whole buffer for every byte skipped.
    std::size_t at = 0;
    bool found = false;
    for (;;) {
        const auto start = std::find(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(), kMifStart);
        // Bytes before a start byte can never become part of a frame.
        at = static_cast<std::size_t>(start - in.begin());
        if (start == in.end())
            break;
        const std::size_t held = in.size() - at;
        // Three bytes are enough to read the length byte, but six are awaited, and then the whole
        // frame its length byte declares.
        if (held < kMifRequestOverhead || held < in[at + 2])
            break;
        const std::size_t len = in[at + 2];
        if (in[at + 1] == seq) {
            *frameLen = len;
            found = true;
            break;
        }
        // An answer to an earlier request that arrived late: skip it whole.
        at += len == 0 ? 1 : len;
    }
    // When found, everything before the matching frame goes, leaving it at in[0]; otherwise only
    // bytes that cannot start the awaited frame go.
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    return found;
}

CardType MifAtqSakToCardType(unsigned char sak, unsigned short atqa, MfPlusSL* sl, unsigned int* memSize)
{
    *sl = MP_SL_NONE;
    *memSize = 0;
    // Example: SAK 0x08 gives Classic 1K with 1024 bytes, SAK 0x18 gives Classic 4K, SAK 0x00
    // gives Ultralight, and SAK 0x11 gives Plus 4K at level 2.
    const bool b01 = sak & 0x01, b02 = sak & 0x02, b08 = sak & 0x08, b10 = sak & 0x10, b20 = sak & 0x20;
    // Any SAK with bit 0x02 set yields CT_NONE with level and size left cleared.
    if (b02)
        return CT_NONE;
    if (!b08 && b10) {
        *sl = MP_SL2;
        *memSize = b01 ? 4096 : 2048;
        return b01 ? CT_MF_PLUS_4K : CT_MF_PLUS_2K;
    }
    if (!b08 && !b10 && !b20) {
        *memSize = 64;
        return CT_MF_ULTRALIGHT;
    }
    if (!b08 && !b10) {
        // Here only bit 0x20 is set, and the ATQA decides; DESFire and plain Plus get no memory
        // size.
        switch (atqa) {
        case 0x0004:
        case 0x0044:
            *memSize = 2048;
            return CT_MF_PLUS_2K;
        case 0x0002:
        case 0x0042:
            *memSize = 4096;
            return CT_MF_PLUS_4K;
        case 0x0344:
            return CT_MF_DESFIRE;
        default:
            return CT_MF_PLUS;
        }
    }
    if (!b10) {
        if (b01) {
            *memSize = 320;
            return CT_MF_MINI;
        }
        *memSize = 1024;
        return b20 ? CT_SMART_MX_1K : CT_MF_CLASSIC_1K;
    }
    if (b01) {
        *memSize = 2048;
        return CT_MF_CLASSIC_2K;
    }
    *memSize = 4096;
    return b20 ? CT_SMART_MX_4K : CT_MF_CLASSIC_4K;
}
