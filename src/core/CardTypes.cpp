/*
 * Holds the name tables indexed by the card, variant and reader enums, whose order must match the
 * enums, and the text forms of card identifiers. Most formats read the identifier little-endian:
 * bytes 0-1 are a 16-bit number, byte 2 is a series, and further bytes are a high part. Stored
 * lengths are clamped to 0..kMaxLength before bytes are read. TryStrToUid parses the reversed hex
 * that CardUidToStr prints, and a checksum routine completes an 8-byte ROM image.
 */
#include "CardTypes.h"

#include <cstdio>
#include <cstring>

#include "Convert.h"

const std::array<const char*, kCardTypeCount> kCardTypeNames = {
    "",
    "Em-Marine",
    "HID",
    "iCode",
    "Cod433",
    "Cod433 Fix",
    "CAME",
    "Dallas",
    "Temic",
    "Mifare UltraLight",
    "Mifare UltraLight C",
    "Mifare Mini",
    "Mifare Classic 1K",
    "Mifare Classic 2K",
    "Mifare Classic 4K",
    "Mifare Plus",
    "Mifare Plus 1K",
    "Mifare Plus 2K",
    "Mifare Plus 4K",
    "Smart MX with Mifare Classic 1K",
    "Smart MX with Mifare Classic 4K",
    "Mifare DESFire",
    "Mifare ProX",
};

const std::array<const char*, 6> kMpTypeNames = {"", "S", "X", "SE", "EV1", "EV2"};

const std::array<const char*, kRdModelCount> kRdModelNames = {
    "",
    "Q-7 RD_ALL",
    "Q-7 USB MF",
    "Q-7 USB MFI",
    "Q-7 EHR",
    "Q-7 Base",
    "KP-2400",
    "Lattice III Rd-All",
    "Lattice III Net",
    "KP-Q-7MF",
    "Lattice V",
    "Lattice-VI (NFC K Net)",
    "Q-7 MF CCID",
};

bool CardUID::operator==(const CardUID& other) const
{
    if (length != other.length)
        return false;
    // Only the first length bytes take part, clamped so that a length outside 0..23 never reads
    // past the array.
    const int n = length < 0 ? 0 : (length > kMaxLength ? kMaxLength : length);
    return std::memcmp(bytes, other.bytes, static_cast<std::size_t>(n)) == 0;
}

std::string CardUidToStr(const CardUID& uid)
{
    const int n = uid.length < 0 ? 0 : (uid.length > CardUID::kMaxLength ? CardUID::kMaxLength : uid.length);
    return BinToHexR(uid.bytes, static_cast<std::size_t>(n));
}

bool TryStrToUid(const std::string& text, CardUID& uid)
{
    uid = CardUID();
    int count = 0;
    bool low = true;
    // Digits are read from the right, low nibble first. Length counts only complete bytes, so
    // "ABC" gives length 1 with byte 0xBC, and the first non-hex digit from the right ends the
    // scan.
    for (auto it = text.rbegin(); it != text.rend() && count < CardUID::kMaxLength; ++it) {
        const int v = hex_to_int(*it);
        if (v < 0)
            break;
        if (low) {
            uid.bytes[count] = static_cast<uint8_t>(v);
        } else {
            uid.bytes[count] = static_cast<uint8_t>(uid.bytes[count] | (v << 4));
            ++count;
        }
        low = !low;
    }
    uid.length = static_cast<int8_t>(count);
    return true;
}

namespace {

// "series,number" as printed on Em-Marine tags; the window shows it for every card, whatever
// its length, so bytes past the identifier's end are read as they are (zero in a cleared value).
std::string _SeriesAndNumber(const CardUID& uid)
{
    char buf[32];
    const unsigned number = uid.bytes[0] | (uid.bytes[1] << 8);
    // Bytes 39 30 07 give number 0x3039 and series 7, printed as 007,12345.
    std::snprintf(buf, sizeof(buf), "%.3u,%.5u", static_cast<unsigned>(uid.bytes[2]), number);
    return buf;
}

} // namespace

std::string EmMarineUidToStr(const CardUID& uid)
{
    char buf[16];
    // Bytes 3 and 4 form the high part: 01 00 prints [0001].
    const unsigned high = uid.bytes[3] | (uid.bytes[4] << 8);
    std::snprintf(buf, sizeof(buf), "[%.4X] ", high);
    return buf + _SeriesAndNumber(uid);
}

std::string CardInfoToStr(const CardInfo& card)
{
    // A type outside the table prints the empty name of CT_NONE.
    const std::size_t type = card.type < kCardTypeCount ? static_cast<std::size_t>(card.type) : 0;
    std::string text = std::string(kCardTypeNames[type]) + " [" + CardUidToStr(card.uid) + "] " +
                       _SeriesAndNumber(card.uid);
    if (card.plusSL == MP_SL_NONE && card.plusType == MP_TYPE_NONE)
        return text;
    text += "    ";
    if (card.plusType != MP_TYPE_NONE && card.plusType < kMpTypeNames.size())
        text += kMpTypeNames[card.plusType];
    if (card.plusSL != MP_SL_NONE)
        text += " SL" + std::to_string(static_cast<int>(card.plusSL) - 1);
    return text;
}

std::string HidUidToStr(const CardUID& uid, int bits)
{
    // These are the bytes of the number above its 16-bit low part, rounded up: 26 bits give
    // (26-18+7)/8 = 1 byte, and 34 bits give 2. The cap keeps 2 + i inside the array.
    int n = bits < 18 ? 0 : (bits - 18 + 7) / 8;
    if (n > CardUID::kMaxLength - 2)
        n = CardUID::kMaxLength - 2;
    uint32_t high = 0;
    for (int i = n - 1; i >= 0; --i)
        high = (high << 8) | uid.bytes[2 + i];
    const unsigned number = uid.bytes[0] | (uid.bytes[1] << 8);
    char buf[96];
    // A precision of 0 prints nothing for the value 0, which gives the empty field below 18 bits.
    std::snprintf(buf, sizeof(buf), "(%d) [%.*X] %.5u", bits, 2 * n, high, number);
    return buf;
}

uint8_t GetDallasCS(const uint8_t* bytes, std::size_t count)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Bit-serial, taking the lowest bit of each byte first, starting from a sum of 0.
            const bool mix = ((crc ^ b) & 1) != 0;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

uint8_t GetDallasCS(const uint8_t* bytes)
{
    return GetDallasCS(bytes, 7);
}

std::string CardUidToDallasStr(const CardUID& uid)
{
    // A fixed first byte, then up to five identifier bytes, with byte 6 left zero and the checksum
    // of the first seven bytes last.
    uint8_t rom[8] = {0x01};
    const int n = uid.length < 0 ? 0 : (uid.length > 5 ? 5 : uid.length);
    for (int i = 0; i < n; ++i)
        rom[1 + i] = uid.bytes[i];
    rom[7] = GetDallasCS(rom);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2X %.2X %.2X %.2X %.2X %.2X %.2X %.2X", rom[0], rom[1], rom[2], rom[3],
                  rom[4], rom[5], rom[6], rom[7]);
    return buf;
}
