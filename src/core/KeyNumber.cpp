/*
 * Converts card identifiers between their bytes, least significant first, and the text forms of
 * the key dialog: Em-Marine series,number, HID number, decimal and hex. The writers format the low
 * bytes by notation and put any higher bytes in front as upper-case hex in brackets. The readers
 * trim blanks, split off the bracket with _SplitBracket, parse the rest with _ReadDecimal or
 * _ReadHex, and build a separate CardUID. That CardUID is copied into the key only on success.
 * Every failure goes through _Fail, which fills the optional message and returns false.
 */
#include "core/KeyNumber.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include <glibmm/ustring.h>

#include "core/Convert.h"
#include "core/i18n.h"

namespace {

// Bytes past the key's length are not part of it, whatever the array still holds.
uint8_t _Byte(const CardUID& key, int index)
{
    return index < key.length ? key.bytes[index] : 0;
}

unsigned _Word(const CardUID& key)
{
    // Bytes 0 and 1 read as a little-endian 16-bit value: bytes 39 30 give 0x3039 = 12345.
    return _Byte(key, 0) | (unsigned{_Byte(key, 1)} << 8);
}

int _Length(const CardUID& key)
{
    // A stored length outside 0..kMaxLength is clamped, so the result can serve as a byte count
    // into the array.
    return std::clamp<int>(key.length, 0, CardUID::kMaxLength);
}

std::string _HighBytes(const CardUID& key, int from)
{
    const int n = _Length(key);
    if (n <= from)
        return {};
    // The bytes from `from` on, most significant first, with a trailing space: a 5-byte key with
    // byte 3 = 0x01 and byte 4 = 0x00 gives "[0001] " for from 3.
    return "[" + BinToHexR(key.bytes + from, static_cast<std::size_t>(n - from)) + "] ";
}

bool _IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool _IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string _Trim(const std::string& text)
{
    // Only spaces and tabs are trimmed; other whitespace stays and later fails as a bad digit.
    std::size_t begin = 0, end = text.size();
    while (begin < end && _IsBlank(text[begin]))
        ++begin;
    while (end > begin && _IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool _Fail(std::string* error, const Glib::ustring& message)
{
    // Every reader failure returns through here, so the message is written only when the caller
    // passed a place for it.
    if (error)
        *error = message;
    return false;
}

// EKF_HEX and any unlisted value fall out of the switch to the hex message.
bool _BadForm(edit_key_fmt format, std::string* error)
{
    switch (format) {
    case EKF_EMMARINE:
        return _Fail(error, _("Enter the Em-Marine number as series,number, with the high bytes in "
                              "hexadecimal in brackets before it if there are any: [0001] 123,12345."));
    case EKF_HID:
        return _Fail(error, _("Enter the HID number in decimal, with the facility bytes in hexadecimal in "
                              "brackets before it if there are any: [7B] 12345."));
    case EKF_DEC:
        return _Fail(error, _("Enter the number in decimal, with the bytes above the eighth in hexadecimal in "
                              "brackets before it if there are any: [01] 12345."));
    case EKF_HEX:
        break;
    }
    return _Fail(error, _("Enter the number in hexadecimal digits, most significant first."));
}

// Reads hex digits, most significant first, into the bytes from `out` on, least significant
// first. Zeros in front of the `maxBytes` bytes are harmless; any other digit there does not fit.
enum class HexResult { ok, bad, tooLong };

HexResult _ReadHex(const std::string& hex, uint8_t* out, int maxBytes, int& count)
{
    for (char c : hex)
        if (hex_to_int(c) < 0)
            return HexResult::bad;
    std::size_t digits = hex.size();
    const std::size_t limit = 2 * static_cast<std::size_t>(maxBytes);
    // With maxBytes 2, "000ABC" has 6 digits over a limit of 4; its first non-zero digit is at 3,
    // past the 2 extra, so "0ABC" is read. "100ABC" fails as tooLong, and all zeros never do.
    if (digits > limit) {
        const std::size_t extra = digits - limit;
        if (hex.find_first_not_of('0') < extra)
            return HexResult::tooLong;
        digits = limit;
    }
    // An odd digit count rounds up: "ABC" gives 2 bytes, BC then 0A. An empty text gives 0 bytes
    // and still counts as ok.
    const std::size_t n = (digits + 1) / 2;
    // Zeroed first, so whatever HexToBinR leaves unwritten in these bytes is zero.
    std::memset(out, 0, n);
    // Only the last `digits` characters are passed, so the dropped leading zeros are never read.
    HexToBinR(hex.data() + hex.size() - digits, static_cast<std::ptrdiff_t>(digits), out, n);
    count = static_cast<int>(n);
    return HexResult::ok;
}

bool _TooManyBytes(int maxBytes, std::string* error)
{
    return _Fail(error, Glib::ustring::sprintf(_("There are too many hexadecimal digits: at most %d bytes fit."),
                                               maxBytes));
}

// Reads all of `digits` as a decimal number no larger than `max`.
enum class DecResult { ok, bad, tooLarge };

DecResult _ReadDecimal(const std::string& digits, uint64_t max, uint64_t& value)
{
    if (digits.empty())
        return DecResult::bad;
    uint64_t v = 0;
    for (char c : digits) {
        if (!_IsDigit(c))
            return DecResult::bad;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v * 10 + d never passes max and never wraps. With max 255,
        // "256" reaches v 25 and d 6; (255 - 6) / 10 = 24 < 25, so the result is tooLarge, while
        // "255" passes.
        if (v > (max - d) / 10)
            return DecResult::tooLarge;
        v = v * 10 + d;
    }
    value = v;
    return DecResult::ok;
}

bool _TooLarge(const char* what, const std::string& digits, uint64_t max, std::string* error)
{
    // The format takes two %s, the typed digits and the maximum, and comes in already translated.
    return _Fail(error, Glib::ustring::sprintf(what, digits, std::to_string(max)));
}

// The optional "[hex]" in front of the number: its bytes go to `key` from `first` on.
struct SBracket {
    // The trimmed text after the bracket, or the whole trimmed text when there is no bracket.
    std::string rest;
    uint8_t bytes[CardUID::kMaxLength] = {};
    // Bytes read from the bracket; 0 without one or for "[]".
    int count = 0;
};

bool _SplitBracket(const std::string& text, int maxBytes, edit_key_fmt format, SBracket& out, std::string* error)
{
    const std::string trimmed = _Trim(text);
    // Without a leading bracket, a bracket anywhere else is a format error, so "12[34]" is not
    // taken as a number.
    if (trimmed.empty() || trimmed[0] != '[') {
        if (trimmed.find_first_of("[]") != std::string::npos)
            return _BadForm(format, error);
        out.rest = trimmed;
        return true;
    }
    const std::size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return _BadForm(format, error);
    // The close - 1 characters between the brackets are read as hex into at most maxBytes bytes.
    switch (_ReadHex(trimmed.substr(1, close - 1), out.bytes, maxBytes, out.count)) {
    case HexResult::ok:
        break;
    case HexResult::bad:
        return _BadForm(format, error);
    case HexResult::tooLong:
        return _TooManyBytes(maxBytes, error);
    }
    out.rest = _Trim(trimmed.substr(close + 1));
    // A second bracket, as in "[01] [02] 5", is rejected.
    if (out.rest.find_first_of("[]") != std::string::npos)
        return _BadForm(format, error);
    return true;
}

} // namespace

int AutoKeySize(CardType type)
{
    // Types not listed, unknown ones included, get 4 bytes.
    switch (type) {
    case CT_EM_MARINE:
        return 5;
    case CT_HID:
        return 6;
    case CT_ICODE:
    case CT_DALLAS:
    case CT_TEMIC:
        return 8;
    case CT_MF_ULTRALIGHT:
    case CT_MF_ULTRALIGHT_C:
    case CT_MF_PLUS:
    case CT_MF_PLUS_1K:
    case CT_MF_PLUS_2K:
    case CT_MF_PLUS_4K:
    case CT_SMART_MX_1K:
    case CT_SMART_MX_4K:
    case CT_MF_DESFIRE:
    case CT_MF_PROX:
        return 7;
    default:
        return 4;
    }
}

std::string NumberToEmStr(const CardUID& key)
{
    if (_Length(key) == 0)
        return {};
    char buf[32];
    // %.3u pads the series to three digits and %.5u the number to five: bytes 39 30 7B give
    // "123,12345".
    std::snprintf(buf, sizeof(buf), "%.3u,%.5u", unsigned{_Byte(key, 2)}, _Word(key));
    return _HighBytes(key, 3) + buf;
}

std::string NumberToHidStr(const CardUID& key)
{
    if (_Length(key) == 0)
        return {};
    char buf[32];
    // The number is bytes 0 and 1 padded to five digits, and a key of one byte still shows as
    // "%.5u" of that byte.
    std::snprintf(buf, sizeof(buf), "%.5u", _Word(key));
    return _HighBytes(key, 2) + buf;
}

std::string NumberToDecStr(const CardUID& key)
{
    const int n = _Length(key);
    if (n == 0)
        return {};
    uint64_t value = 0;
    // Bytes are shifted in from the highest down, so byte 0 ends lowest; at most eight fit a
    // uint64_t.
    for (int i = std::min(n, 8) - 1; i >= 0; --i)
        value = (value << 8) | key.bytes[i];
    char buf[32];
    if (n > 8) {
        // Padded to 20 digits, the width of the largest uint64_t, so behind a bracket the low part
        // always has the same width.
        std::snprintf(buf, sizeof(buf), "%.20" PRIu64, value);
        return _HighBytes(key, 8) + buf;
    }
    std::snprintf(buf, sizeof(buf), "%" PRIu64, value);
    return buf;
}

std::string NumberToHex(const CardUID& key)
{
    return BinToHexR(key.bytes, static_cast<std::size_t>(_Length(key)));
}

std::string NumberToStr(const CardUID& key, edit_key_fmt format)
{
    switch (format) {
    case EKF_EMMARINE:
        return NumberToEmStr(key);
    case EKF_HID:
        return NumberToHidStr(key);
    case EKF_DEC:
        return NumberToDecStr(key);
    case EKF_HEX:
        break;
    }
    return NumberToHex(key);
}

bool TryEmMarineToKey(const std::string& text, CardUID& key, std::string* error)
{
    // Number and series take three bytes, which leaves kMaxLength - 3 for the bracket.
    constexpr int kHighMax = CardUID::kMaxLength - 3;
    SBracket parts;
    if (!_SplitBracket(text, kHighMax, EKF_EMMARINE, parts, error))
        return false;
    // A comma or a period separates series from number; the first one found splits the text.
    const std::size_t sep = parts.rest.find_first_of(",.");
    if (sep == std::string::npos)
        return _BadForm(EKF_EMMARINE, error);
    const std::string seriesText = _Trim(parts.rest.substr(0, sep));
    const std::string numberText = _Trim(parts.rest.substr(sep + 1));
    uint64_t series = 0, number = 0;
    switch (_ReadDecimal(seriesText, 255, series)) {
    case DecResult::ok:
        break;
    case DecResult::bad:
        return _BadForm(EKF_EMMARINE, error);
    case DecResult::tooLarge:
        return _TooLarge(_("The series %s is too large: at most %s."), seriesText, 255, error);
    }
    switch (_ReadDecimal(numberText, 65535, number)) {
    case DecResult::ok:
        break;
    case DecResult::bad:
        return _BadForm(EKF_EMMARINE, error);
    case DecResult::tooLarge:
        return _TooLarge(_("The number %s is too large: at most %s."), numberText, 65535, error);
    }
    CardUID result;
    result.bytes[0] = static_cast<uint8_t>(number);
    result.bytes[1] = static_cast<uint8_t>(number >> 8);
    result.bytes[2] = static_cast<uint8_t>(series);
    std::memcpy(result.bytes + 3, parts.bytes, static_cast<std::size_t>(parts.count));
    // Three fixed bytes plus the bracket's: "[0001] 123,12345" gives length 5.
    result.length = static_cast<int8_t>(3 + parts.count);
    key = result;
    return true;
}

bool TryHidToKey(const std::string& text, CardUID& key, std::string* error)
{
    constexpr int kHighMax = CardUID::kMaxLength - 2;
    SBracket parts;
    if (!_SplitBracket(text, kHighMax, EKF_HID, parts, error))
        return false;
    uint64_t number = 0;
    switch (_ReadDecimal(parts.rest, 65535, number)) {
    case DecResult::ok:
        break;
    case DecResult::bad:
        return _BadForm(EKF_HID, error);
    case DecResult::tooLarge:
        return _TooLarge(_("The number %s is too large: at most %s."), parts.rest, 65535, error);
    }
    // The original text is checked for a bracket because parts.count cannot tell "[] 5" (length 2)
    // from "5" (length 3).
    const bool bracketed = _Trim(text).rfind('[', 0) == 0;
    CardUID result;
    result.bytes[0] = static_cast<uint8_t>(number);
    result.bytes[1] = static_cast<uint8_t>(number >> 8);
    std::memcpy(result.bytes + 2, parts.bytes, static_cast<std::size_t>(parts.count));
    // Without facility bytes a HID card still has its facility code byte, zero.
    result.length = static_cast<int8_t>(bracketed ? 2 + parts.count : 3);
    key = result;
    return true;
}

bool TryDec64ToKey(const std::string& text, CardUID& key, std::string* error)
{
    constexpr int kHighMax = CardUID::kMaxLength - 8;
    SBracket parts;
    if (!_SplitBracket(text, kHighMax, EKF_DEC, parts, error))
        return false;
    uint64_t number = 0;
    // The full uint64_t range; max - d in _ReadDecimal cannot underflow since d is at most 9.
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    switch (_ReadDecimal(parts.rest, max, number)) {
    case DecResult::ok:
        break;
    case DecResult::bad:
        return _BadForm(EKF_DEC, error);
    case DecResult::tooLarge:
        return _TooLarge(_("The number %s is too large: at most %s."), parts.rest, max, error);
    }
    CardUID result;
    // Eight bytes are always written, so even "5" gives an 8-byte key: 05 and seven zeros.
    for (int i = 0; i < 8; ++i)
        result.bytes[i] = static_cast<uint8_t>(number >> (8 * i));
    std::memcpy(result.bytes + 8, parts.bytes, static_cast<std::size_t>(parts.count));
    result.length = static_cast<int8_t>(8 + parts.count);
    key = result;
    return true;
}

bool TryHexToKey(const std::string& text, CardUID& key, std::string* error)
{
    // There is no bracket in hex, so a blank inside the digits or any bracket makes the text bad.
    const std::string hex = _Trim(text);
    CardUID result;
    int count = 0;
    switch (_ReadHex(hex, result.bytes, CardUID::kMaxLength, count)) {
    case HexResult::ok:
        break;
    case HexResult::bad:
        return _BadForm(EKF_HEX, error);
    case HexResult::tooLong:
        return _TooManyBytes(CardUID::kMaxLength, error);
    }
    result.length = static_cast<int8_t>(count);
    key = result;
    return true;
}

bool TryStrToKeyNum(const std::string& text, edit_key_fmt format, CardUID& key, std::string* error)
{
    // EKF_HEX and any unlisted value fall through to the hex reader.
    switch (format) {
    case EKF_EMMARINE:
        return TryEmMarineToKey(text, key, error);
    case EKF_HID:
        return TryHidToKey(text, key, error);
    case EKF_DEC:
        return TryDec64ToKey(text, key, error);
    case EKF_HEX:
        break;
    }
    return TryHexToKey(text, key, error);
}

void SetKeySize(CardUID& key, int size)
{
    // The size is clamped to 0..kMaxLength before it is used as a count.
    size = std::clamp(size, 0, CardUID::kMaxLength);
    const int n = _Length(key);
    // Growing zeroes the bytes from the old length up, so the new bytes are zero whatever the
    // array held there.
    if (n < size)
        std::memset(key.bytes + n, 0, static_cast<std::size_t>(size - n));
    else if (n > size)
        // Cleared, so that a larger size later shows zeros rather than the bytes cut now.
        std::memset(key.bytes + size, 0, static_cast<std::size_t>(n - size));
    key.length = static_cast<int8_t>(size);
}

bool KeyFitsSize(const CardUID& key, int size)
{
    // Only bytes from `size` to the current length are checked; a negative size starts at byte 0,
    // as SetKeySize clamps it to 0, and a size beyond the length always fits.
    for (int i = std::max(size, 0); i < _Length(key); ++i)
        if (key.bytes[i] != 0)
            return false;
    return true;
}
