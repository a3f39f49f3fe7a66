#pragma once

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

/// Appends `data` with END and ESC bytes stuffed.
void Kp24_EncodeData(void const* data, unsigned long len, std::vector<unsigned char>* out);
/// Replaces `out` with the stuffed request: command, data, checksum, then END.
void Kp24_EncodeRequest(Kp24Cmd cmd, void const* data, unsigned long len, std::vector<unsigned char>* out);
/// Appends `data` unstuffed; an ESC with an unknown follower, or at the end, is dropped.
void Kp24_DecodeData(unsigned char const* data, unsigned long len, std::vector<unsigned char>* out);
/// Decodes one response frame (the END included in `len`); false when it is too short or its checksum is wrong.
bool Kp24_DecodeResponse(unsigned char const* frame, unsigned long len, unsigned char* cmd, bool* ok,
                         std::vector<unsigned char>* data);
