/*
 * Frames requests and responses of the Kp24 reader. Bytes are stuffed so that END (0xC0) only ever
 * closes a frame, with ESC (0xDB) followed by 0x01 or 0xDD standing for END or ESC. A frame
 * carries the command, a result byte in responses only, data, and a checksum that makes the bytes
 * sum to zero modulo 256, then END. Kp24_FindResponse only measures up to the first END, and
 * Kp24_DecodeResponse unstuffs and checks those bytes.
 */
#include "Kp24Frame.h"

#include <algorithm>

namespace {

// After ESC: not the 0xDC of the usual serial-line framing, this reader wants 0x01.
constexpr unsigned char kEscEnd = 0x01;
constexpr unsigned char kEscEsc = 0xDD;

void _PutStuffed(unsigned char b, std::vector<unsigned char>* out)
{
    if (b == kKp24End) {
        out->push_back(kKp24Esc);
        out->push_back(kEscEnd);
    } else if (b == kKp24Esc) {
        out->push_back(kKp24Esc);
        out->push_back(kEscEsc);
    } else {
        out->push_back(b);
    }
}

} // namespace

void Kp24_EncodeData(void const* data, unsigned long len, std::vector<unsigned char>* out)
{
    auto const* p = static_cast<unsigned char const*>(data);
    for (unsigned long i = 0; i < len; ++i)
        _PutStuffed(p[i], out);
}

void Kp24_EncodeRequest(Kp24Cmd cmd, void const* data, unsigned long len, std::vector<unsigned char>* out)
{
    out->clear();
    // Example: command 0x61 with no data sums to 0x61, and -0x61 is sent as 0x9F, so 0x61 + 0x9F
    // wraps to zero.
    unsigned char sum = cmd;
    auto const* p = static_cast<unsigned char const*>(data);
    for (unsigned long i = 0; i < len; ++i)
        sum = static_cast<unsigned char>(sum + p[i]);
    _PutStuffed(cmd, out);
    Kp24_EncodeData(data, len, out);
    // The checksum goes through stuffing as well, since it can equal END or ESC.
    _PutStuffed(static_cast<unsigned char>(-sum), out);
    out->push_back(kKp24End);
}

void Kp24_DecodeData(unsigned char const* data, unsigned long len, std::vector<unsigned char>* out)
{
    for (unsigned long i = 0; i < len; ++i) {
        if (data[i] != kKp24Esc) {
            out->push_back(data[i]);
            continue;
        }
        // An ESC as the last byte has no follower and is dropped; an unknown follower is dropped
        // together with its ESC.
        if (++i == len)
            break;
        if (data[i] == kEscEnd)
            out->push_back(kKp24End);
        else if (data[i] == kEscEsc)
            out->push_back(kKp24Esc);
    }
}

bool Kp24_DecodeResponse(unsigned char const* frame, unsigned long len, unsigned char* cmd, bool* ok,
                         std::vector<unsigned char>* data)
{
    data->clear();
    if (len < 4)
        return false;
    std::vector<unsigned char> head;
    // Command and result come from the first two raw bytes, so when either is escaped head holds
    // fewer than two bytes and the frame is refused.
    Kp24_DecodeData(frame, 2, &head);
    if (head.size() < 2)
        return false;
    *cmd = head[0];
    *ok = head[1] == kKp24Ok;
    // len - 3 leaves out those two bytes and the END; the last decoded byte is the checksum.
    Kp24_DecodeData(frame + 2, len - 3, data);
    // Without a checksum byte there is nothing to verify the frame against.
    if (data->empty())
        return false;
    // All bytes, checksum included, must sum to zero. For example, cmd 0x61, result 0xAA and data
    // 0x01 need checksum 0xF4, since 0x10C + 0xF4 wraps to zero.
    unsigned char sum = static_cast<unsigned char>(head[0] + head[1]);
    for (unsigned char b : *data)
        sum = static_cast<unsigned char>(sum + b);
    data->pop_back();
    return sum == 0;
}

bool Kp24_FindResponse(std::vector<unsigned char>& in, std::size_t* frameLen)
{
    const auto end = std::find(in.begin(), in.end(), kKp24End);
    if (end != in.end()) {
        *frameLen = static_cast<std::size_t>(end - in.begin()) + 1;
        return true;
    }
    // The bound keeps every look at the input short while a device sends no END.
    if (in.size() > kKp24MaxFrame)
        in.clear();
    return false;
}
