#pragma once

#include <cstddef>
#include <vector>

/// Command codes of the Kp24 frame.
enum Kp24Cmd : unsigned char {
    KP24_INDICATION = 0x02,
    KP24_READ_CARD = 0x61,
};

inline constexpr unsigned char kKp24End = 0xC0;
inline constexpr unsigned char kKp24Esc = 0xDB;
/// Result byte of a successful response.
inline constexpr unsigned char kKp24Ok = 0xAA;
/// Longest response frame looked for: the card answer, every byte stuffed, is under 40 bytes.
inline constexpr std::size_t kKp24MaxFrame = 256;

/// Appends `data` with END and ESC bytes stuffed.
void Kp24_EncodeData(void const* data, unsigned long len, std::vector<unsigned char>* out);
/// Replaces `out` with the stuffed request: command, data, checksum, then END.
void Kp24_EncodeRequest(Kp24Cmd cmd, void const* data, unsigned long len, std::vector<unsigned char>* out);
/// Appends `data` unstuffed; an ESC with an unknown follower, or at the end, is dropped.
void Kp24_DecodeData(unsigned char const* data, unsigned long len, std::vector<unsigned char>* out);
/// True when a frame of `*frameLen` bytes, up to and including its END, is at the front of `in`.
/// Without an END, input longer than kKp24MaxFrame is dropped: it cannot be a response.
bool Kp24_FindResponse(std::vector<unsigned char>& in, std::size_t* frameLen);
/// Decodes one response frame (the END included in `len`); false when it is too short or its checksum is wrong.
bool Kp24_DecodeResponse(unsigned char const* frame, unsigned long len, unsigned char* cmd, bool* ok,
                         std::vector<unsigned char>* data);
