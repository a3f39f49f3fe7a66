/*
 * Turns a reader's text card line (a family name, a bracketed hex identifier and optional
 * arguments) into a card type and identifier bytes. Ascii_ParseCardInfo finds the family from the
 * text before "[", reads the hex pairs right to left into b, and parses the arguments after "]"
 * through _ParseArgs and _ParseToken into SCardArgs. It then lays out the bytes per family. A
 * series or number that does not fit its bytes gives BadNumber rather than a cut identifier.
 */
#include "AsciiCard.h"

#include <cstring>
#include <optional>

#include "MifFrame.h"
#include "core/Convert.h"

namespace {

enum AsciiFamily { AF_EM_MARINE, AF_HID, AF_MIFARE, AF_ICODE, AF_COD433_FIX, AF_COD433, AF_CAME433, AF_DALLAS };

struct SMifCode {
    char const* code;
    CardType type;
};
constexpr SMifCode kMifCodes[] = {
    {"UL", CT_MF_ULTRALIGHT}, {"1K", CT_MF_CLASSIC_1K}, {"4K", CT_MF_CLASSIC_4K},
    {"DF", CT_MF_DESFIRE},    {"PX", CT_MF_PROX},
};

// Values too large for any field stop growing here instead of overflowing.
constexpr unsigned long kValueLimit = 0xFFFFFFFFul;

struct SCardArgs {
    std::optional<unsigned long> atqa, sak, series, number;
    bool twoNumbers = false; ///< a second number or series-and-number pair: which is the card's is unknown
    bool pairThenSeries = false; ///< an (ATQA,SAK) pair came before a series-and-number pair
    CardType codeType = CT_NONE;
};

int _FindFamily(char const* line, std::size_t prefixLen)
{
    // An exact name wins over a leading part, or "Cod433" lines would all read as "Cod433 Fix".
    for (std::size_t i = 0; i < kAsciiFamilies.size(); ++i)
        if (std::strlen(kAsciiFamilies[i]) == prefixLen && std::strncmp(line, kAsciiFamilies[i], prefixLen) == 0)
            return static_cast<int>(i);
    // Second pass: a name longer than the prefix that starts with it.
    for (std::size_t i = 0; i < kAsciiFamilies.size(); ++i)
        if (std::strlen(kAsciiFamilies[i]) > prefixLen && std::strncmp(line, kAsciiFamilies[i], prefixLen) == 0)
            return static_cast<int>(i);
    return -1;
}

/// Reads digits of `base` from [p, end); nullopt when there are none.
std::optional<unsigned long> _ReadNumber(char const*& p, char const* end, int base)
{
    unsigned long v = 0;
    char const* start = p;
    for (int d; p < end && (d = hex_to_int(*p)) >= 0 && d < base; ++p)
        v = v > kValueLimit ? kValueLimit + 1 : v * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    if (p == start)
        return std::nullopt;
    return v;
}

void _ParseToken(char const* p, char const* end, SCardArgs& a)
{
    const std::size_t len = static_cast<std::size_t>(end - p);
    if (*p == '(') {
        ++p;
        a.atqa = _ReadNumber(p, end, 16);
        // A pair without ",SAK" leaves sak empty even if an earlier pair set it.
        a.sak.reset();
        if (p < end && *p == ',') {
            ++p;
            a.sak = _ReadNumber(p, end, 16);
        }
        return;
    }
    if (len == 2) {
        for (const SMifCode& c : kMifCodes)
            if (std::strncmp(p, c.code, 2) == 0) {
                a.codeType = c.type;
                return;
            }
    }
    char const* q = p;
    const auto first = _ReadNumber(q, end, 10);
    if (!first)
        return;
    if (q == end) {
        // A second number, single or paired, marks the line ambiguous.
        a.twoNumbers = a.twoNumbers || a.number.has_value();
        a.number = first;
        return;
    }
    if (*q++ != ',')
        return;
    const auto second = _ReadNumber(q, end, 10);
    if (!second || q != end)
        return;
    a.twoNumbers = a.twoNumbers || a.number.has_value();
    a.series = first;
    a.number = second;
    // Example: "(0004,08) 123,4567" sets ATQA 4, SAK 8, series 123, number 4567 and
    // pairThenSeries.
    a.pairThenSeries = a.atqa.has_value() && a.sak.has_value();
}

SCardArgs _ParseArgs(char const* p)
{
    SCardArgs a;
    while (*p) {
        while (*p == ' ')
            ++p;
        char const* end = p;
        while (*end && *end != ' ')
            ++end;
        if (end != p)
            _ParseToken(p, end, a);
        p = end;
    }
    return a;
}

constexpr unsigned long kMaxSeries = 0xFF;
constexpr unsigned long kMaxNumber = 0xFFFF;

/// Whether the number (and the series, when `withSeries`) fit the bytes that carry them.
bool _NumberFits(const SCardArgs& a, bool withSeries)
{
    // Example: series 123 with number 4567 fits; number 70000, or a second number, does not.
    return !a.twoNumbers && *a.number <= kMaxNumber && (!withSeries || *a.series <= kMaxSeries);
}

void _PutNumberSeries(CardUID& uid, const SCardArgs& a)
{
    // The number goes low byte first, then the series: 123,4567 gives D7 11 7B.
    uid.bytes[0] = static_cast<uint8_t>(*a.number & 0xFF);
    uid.bytes[1] = static_cast<uint8_t>((*a.number >> 8) & 0xFF);
    uid.bytes[2] = static_cast<uint8_t>(*a.series & 0xFF);
}

} // namespace

EAsciiCard Ascii_ParseCardInfo(char const* line, CardType& type, CardUID& uid)
{
    type = CT_NONE;
    uid = CardUID();
    char const* open = std::strchr(line, '[');
    if (!open)
        return EAsciiCard::NotACard;
    const int family = _FindFamily(line, static_cast<std::size_t>(open - line));
    if (family < 0)
        return EAsciiCard::NotACard;
    char const* close = std::strchr(open + 1, ']');
    if (!close)
        return EAsciiCard::NotACard;

    // Right to left, the right digit of each pair as the low nibble: B[0] is the last pair.
    uint8_t b[CardUID::kMaxLength] = {};
    int n = 0;
    // Two characters are read per step while at least two remain after "[". "[0A1B2C]" gives b =
    // 2C 1B 0A with n = 3, while an odd count such as "[ABC]" gives only BC and skips the lone
    // leading digit. A non-hex pair stops the scan.
    for (char const* p = close; n < CardUID::kMaxLength && p - open > 2; p -= 2) {
        const int lo = hex_to_int(p[-1]), hi = hex_to_int(p[-2]);
        if (lo < 0 || hi < 0)
            break;
        b[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }

    SCardArgs a;
    // One character after "]" other than a space is skipped as a separator; close[1] is tested
    // first, so close[2] is never read past the terminator.
    if (close[1] == ' ')
        a = _ParseArgs(close + 1);
    else if (close[1] != '\0' && close[2] != '\0')
        a = _ParseArgs(close + 2);
    const bool seriesNumber = a.series && a.number;
    // Cutting a number to the bytes that carry it would give another card's key.
    bool fits = true;

    switch (family) {
    case AF_EM_MARINE:
        type = CT_EM_MARINE;
        fits = !seriesNumber || _NumberFits(a, true);
        if (seriesNumber && fits) {
            _PutNumberSeries(uid, a);
            // Only exactly two hex pairs fill bytes 3 and 4; with any other count those bytes are
            // not set, and the length is still 5.
            if (n == 2) {
                uid.bytes[3] = b[0];
                uid.bytes[4] = b[1];
            }
            uid.length = 5;
        }
        break;
    case AF_HID:
        type = CT_HID;
        // Six pairs are put back in text order. Four pairs with a number put the number in bytes 0
        // and 1, followed by the pairs, last pair first.
        if (n == 6) {
            for (int i = 0; i < 6; ++i)
                uid.bytes[i] = b[5 - i];
            uid.length = 6;
        } else if (n == 4 && a.number) {
            fits = _NumberFits(a, false);
            if (fits) {
                uid.bytes[0] = static_cast<uint8_t>(*a.number & 0xFF);
                uid.bytes[1] = static_cast<uint8_t>((*a.number >> 8) & 0xFF);
                std::memcpy(uid.bytes + 2, b, 4);
                uid.length = 6;
            }
        }
        break;
    case AF_MIFARE:
        // A kMifCodes token takes precedence over ATQA and SAK; with neither, type stays CT_NONE
        // and the line is not a card.
        if (a.codeType != CT_NONE) {
            type = a.codeType;
        } else if (a.atqa && a.sak) {
            MfPlusSL sl;
            unsigned int size;
            type = MifAtqSakToCardType(static_cast<unsigned char>(*a.sak), static_cast<unsigned short>(*a.atqa),
                                       &sl, &size);
        }
        // Short identifiers have no 4-byte tail to move, so they keep the plain reversed order.
        if (a.pairThenSeries || n < 4) {
            for (int i = 0; i < n; ++i)
                uid.bytes[i] = b[n - 1 - i];
        } else {
            // The first four text pairs move to the end: seven pairs P1 to P7 give P5 P6 P7 P1 P2
            // P3 P4. With exactly four pairs, this is plain text order.
            int k = 0;
            for (int i = n - 5; i >= 0; --i)
                uid.bytes[k++] = b[i];
            for (int i = n - 1; i >= n - 4; --i)
                uid.bytes[k++] = b[i];
        }
        uid.length = static_cast<int8_t>(n);
        break;
    case AF_ICODE:
    case AF_DALLAS:
        type = family == AF_ICODE ? CT_ICODE : CT_DALLAS;
        // Copied as read, so the last text pair comes first.
        std::memcpy(uid.bytes, b, static_cast<std::size_t>(n));
        uid.length = static_cast<int8_t>(n);
        break;
    case AF_COD433_FIX:
    case AF_COD433:
        type = family == AF_COD433 ? CT_COD433 : CT_COD433_FIX;
        fits = !seriesNumber || _NumberFits(a, true);
        if (seriesNumber && fits) {
            _PutNumberSeries(uid, a);
            // With four pairs, byte 3 joins the high nibbles of the last two: b[0] AB and b[1] CD
            // give AC.
            uid.bytes[3] = n == 4 ? static_cast<uint8_t>((b[0] & 0xF0) | (b[1] >> 4)) : b[0];
            uid.length = 4;
        }
        break;
    case AF_CAME433:
        type = CT_CAME;
        fits = !seriesNumber || _NumberFits(a, true);
        if (seriesNumber && fits) {
            _PutNumberSeries(uid, a);
            uid.length = 3;
        }
        break;
    default:
        break;
    }
    if (type == CT_NONE)
        return EAsciiCard::NotACard;
    // A recognised family whose series or number does not fit its bytes reports BadNumber.
    return fits ? EAsciiCard::Card : EAsciiCard::BadNumber;
}
