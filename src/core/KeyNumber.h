#pragma once

#include <cstdint>
#include <string>

#include "core/CardTypes.h"

/// Notation of the number in the key dialog; the values start at 1.
enum edit_key_fmt : uint32_t {
    EKF_EMMARINE = 1,
    EKF_HID = 2,
    EKF_HEX = 3,
    EKF_DEC = 4,
};

// Text forms of a card identifier typed by hand in the key dialog. Every form is read back into
// exactly the bytes it shows; a text that does not fit its form leaves the key as it was and, when
// asked, says what is wrong, so a typo never turns silently into another card.

/// The size in bytes that a card of this type usually has.
int AutoKeySize(CardType type);

/// "[high bytes] series,number": "%.3u,%.5u" of byte 2 and bytes 0..1, the bytes from 3 on in
/// brackets when there are any.
std::string NumberToEmStr(const CardUID& key);
/// "[facility bytes] number": "%.5u" of bytes 0..1, the bytes from 2 on in brackets.
std::string NumberToHidStr(const CardUID& key);
/// The value of up to 8 bytes in decimal; a longer key shows its bytes from 8 on in brackets and
/// the low 8 bytes as 20 digits.
std::string NumberToDecStr(const CardUID& key);
/// Every byte in hex, most significant first.
std::string NumberToHex(const CardUID& key);
std::string NumberToStr(const CardUID& key, edit_key_fmt format);

// Each reads the whole text (blanks around it aside) or fails, leaving `key` unchanged and
// putting the reason, translated, into `error` when one is given.
bool TryEmMarineToKey(const std::string& text, CardUID& key, std::string* error = nullptr);
bool TryHidToKey(const std::string& text, CardUID& key, std::string* error = nullptr);
bool TryDec64ToKey(const std::string& text, CardUID& key, std::string* error = nullptr);
bool TryHexToKey(const std::string& text, CardUID& key, std::string* error = nullptr);
bool TryStrToKeyNum(const std::string& text, edit_key_fmt format, CardUID& key, std::string* error = nullptr);

/// Gives the key `size` bytes: new bytes are zero, bytes past the size are dropped.
void SetKeySize(CardUID& key, int size);
/// Whether SetKeySize(key, size) would drop no byte but zeros.
bool KeyFitsSize(const CardUID& key, int size);
