#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The reader's side of the two binary frames: requests are decoded, responses encoded. Written
// from the frame layouts alone, independently of the program's own codecs.
namespace emu {

struct SMifRequest {
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> data;
};

enum class FrameScan {
    NeedMore,  ///< no complete frame yet; nothing was consumed except leading noise
    Frame,     ///< a request was taken from the front of the buffer
    Bad,       ///< a start byte led to no valid frame; it was dropped
};

/// Sum of the bytes modulo 65536, as both directions of the Mifare frame carry it.
uint16_t Mif_Checksum(const uint8_t* data, std::size_t len);
/// Takes one request from the front of `in`, dropping noise before the start byte.
FrameScan Mif_TakeRequest(std::vector<uint8_t>& in, SMifRequest& req);
/// 0x02, seq, length, command echo, status, data, checksum (low byte first).
std::vector<uint8_t> Mif_EncodeResponse(uint8_t seq, uint8_t cmd, uint8_t status, const std::vector<uint8_t>& data,
                                        bool corruptChecksum = false);

inline constexpr uint8_t kKp24End = 0xC0;
inline constexpr uint8_t kKp24Esc = 0xDB;
inline constexpr uint8_t kKp24Ok = 0xAA;

struct SKp24Request {
    uint8_t cmd = 0;
    std::vector<uint8_t> data;
};

/// Decodes one stuffed request without its END byte; false on bad stuffing or checksum.
bool Kp24_DecodeRequest(const uint8_t* frame, std::size_t len, SKp24Request& req);
/// Command and result unstuffed, then data and checksum stuffed, then END.
std::vector<uint8_t> Kp24_EncodeResponse(uint8_t cmd, uint8_t result, const std::vector<uint8_t>& data,
                                         bool corruptChecksum = false);

} // namespace emu
