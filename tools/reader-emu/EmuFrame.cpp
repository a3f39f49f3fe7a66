/*
 * Encodes and decodes the reader's side of two binary serial frames. Mifare requests arrive as a
 * byte stream, so Mif_TakeRequest scans and consumes a buffer the caller keeps appending to, and
 * Mif_EncodeResponse builds the answer; both use the 16-bit byte sum of Mif_Checksum. Kp24
 * requests are cut at their END byte by the caller: Kp24_DecodeRequest undoes byte stuffing and
 * checks an 8-bit sum, and Kp24_EncodeResponse stuffs its answer through Kp24_Stuff. Both encoders
 * can spoil the checksum on request.
 */
#include "EmuFrame.h"

namespace emu {

namespace {

constexpr uint8_t kMifStart = 0x02;
// Start, sequence, length, command and two checksum bytes: a request with no data.
constexpr std::size_t kMifMinRequest = 6;

// Escapes the two reserved bytes, END as ESC 0x01 and ESC as ESC 0xDD, so END never appears inside
// a frame; Kp24_DecodeRequest reverses exactly these two pairs.
void Kp24_Stuff(uint8_t b, std::vector<uint8_t>& out)
{
    if (b == kKp24End) {
        out.push_back(kKp24Esc);
        out.push_back(0x01);
    } else if (b == kKp24Esc) {
        out.push_back(kKp24Esc);
        out.push_back(0xDD);
    } else {
        out.push_back(b);
    }
}

} // namespace

uint16_t Mif_Checksum(const uint8_t* data, std::size_t len)
{
    // Byte sum kept in 16 bits, wrapping modulo 65536 through the cast.
    uint16_t sum = 0;
    for (std::size_t i = 0; i < len; ++i)
        sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}

FrameScan Mif_TakeRequest(std::vector<uint8_t>& in, SMifRequest& req)
{
    // Everything before the first start byte is dropped; with no start byte, the whole buffer is
    // emptied and NeedMore returned.
    std::size_t start = 0;
    while (start < in.size() && in[start] != kMifStart)
        ++start;
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
    if (in.size() < 3)
        return FrameScan::NeedMore;
    // The length byte counts the whole frame, start byte and checksum included.
    const std::size_t len = in[2];
    // A length below the smallest frame cannot be a request; resynchronise on the next start byte.
    if (len < kMifMinRequest) {
        in.erase(in.begin());
        return FrameScan::Bad;
    }
    // Nothing past the noise is consumed, so the next call, with more bytes appended, resumes at
    // the same frame.
    if (in.size() < len)
        return FrameScan::NeedMore;
    // The sum covers every byte before the checksum, start byte included, and is sent low byte
    // first: the 6-byte request 02 01 06 2F sums to 0x0038 and ends 38 00.
    const uint16_t sum = Mif_Checksum(in.data(), len - 2);
    if ((sum & 0xFF) != in[len - 2] || (sum >> 8) != in[len - 1]) {
        // Only the start byte is dropped, so a start byte inside the rejected bytes can begin the
        // next frame.
        in.erase(in.begin());
        return FrameScan::Bad;
    }
    req.seq = in[1];
    req.cmd = in[3];
    // Data lies between the command byte and the checksum, len - 6 bytes in all.
    req.data.assign(in.begin() + 4, in.begin() + static_cast<std::ptrdiff_t>(len - 2));
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len));
    return FrameScan::Frame;
}

std::vector<uint8_t> Mif_EncodeResponse(uint8_t seq, uint8_t cmd, uint8_t status, const std::vector<uint8_t>& data,
                                        bool corruptChecksum)
{
    std::vector<uint8_t> out;
    out.reserve(data.size() + 7);
    // The length byte is data plus 7: start, sequence, length, command, status and the two
    // checksum bytes.
    for (uint8_t b : {kMifStart, seq, static_cast<uint8_t>(data.size() + 7), cmd, status})
        out.push_back(b);
    for (uint8_t b : data)
        out.push_back(b);
    uint16_t sum = Mif_Checksum(out.data(), out.size());
    // XOR with a nonzero value changes both checksum bytes, so the receiver's sum never matches.
    if (corruptChecksum)
        sum = static_cast<uint16_t>(sum ^ 0x5A5A);
    out.push_back(static_cast<uint8_t>(sum & 0xFF));
    out.push_back(static_cast<uint8_t>(sum >> 8));
    return out;
}

bool Kp24_DecodeRequest(const uint8_t* frame, std::size_t len, SKp24Request& req)
{
    std::vector<uint8_t> raw;
    for (std::size_t i = 0; i < len; ++i) {
        if (frame[i] != kKp24Esc) {
            raw.push_back(frame[i]);
            continue;
        }
        // An ESC as the last byte has no partner and rejects the frame.
        if (++i >= len)
            return false;
        if (frame[i] == 0x01)
            raw.push_back(kKp24End);
        else if (frame[i] == 0xDD)
            raw.push_back(kKp24Esc);
        else
            return false;
    }
    // At least the command and the checksum byte must remain after unstuffing.
    if (raw.size() < 2)
        return false;
    // The checksum byte makes all bytes, itself included, sum to 0 modulo 256.
    uint8_t sum = 0;
    for (uint8_t b : raw)
        sum = static_cast<uint8_t>(sum + b);
    if (sum != 0)
        return false;
    req.cmd = raw.front();
    // The last byte is the checksum and stays out of the data.
    req.data.assign(raw.begin() + 1, raw.end() - 1);
    return true;
}

std::vector<uint8_t> Kp24_EncodeResponse(uint8_t cmd, uint8_t result, const std::vector<uint8_t>& data,
                                         bool corruptChecksum)
{
    // The program reads the first two bytes of a response unstuffed.
    std::vector<uint8_t> out{cmd, result};
    uint8_t sum = static_cast<uint8_t>(cmd + result);
    for (uint8_t b : data) {
        Kp24_Stuff(b, out);
        sum = static_cast<uint8_t>(sum + b);
    }
    // Two's complement of the sum, so the receiver's total is 0: command 0x61 and result 0xAA with
    // no data sum to 0x0B, giving check 0xF5.
    uint8_t check = static_cast<uint8_t>(-sum);
    if (corruptChecksum)
        check = static_cast<uint8_t>(check ^ 0x5A);
    // The checksum is stuffed like the data, since it can equal END or ESC.
    Kp24_Stuff(check, out);
    out.push_back(kKp24End);
    return out;
}

} // namespace emu
