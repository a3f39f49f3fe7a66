/*
 * Builds and edits emulated cards. MakeEmuCard sets each type's ATQA, SAK, ATS and version answer,
 * and lays out memory: Ultralight pages, or Classic-style sectors with transport keys, trailer
 * access bytes and a block 0 carrying the identifier. SetEmuCardProperty applies the operator's
 * "set" edits, checking each value against the card's size and type. The shared helpers map blocks
 * to sectors (four blocks per sector below block 128, sixteen above) and parse hex input for the
 * command layer.
 */
#include "EmuCard.h"

#include <algorithm>
#include <stdexcept>

#include "EmuTokens.h"
#include "core/Convert.h"

namespace emu {

namespace {

// 48 bits of ones, given to every sector as both key A and key B by FillClassic.
constexpr uint64_t kTransportKey = 0xFFFFFFFFFFFFull;
constexpr uint8_t kTrailerAccess[4] = {0xFF, 0x07, 0x80, 0x69};
constexpr unsigned kTemicBlocks = 8;
// ISO 7816-3 caps an ATR at 33 bytes, and pcscd keeps no more.
constexpr std::size_t kMaxAtr = 33;

// ATS whose historical bytes mark a Mifare Plus X, and one of a Plus SE.
const std::vector<uint8_t> kAtsPlusX = {0x0C, 0x75, 0x77, 0x80, 0x02, 0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD6};
const std::vector<uint8_t> kAtsPlusSE = {0x0C, 0x75, 0x77, 0x80, 0x02, 0xC1, 0x05, 0x21, 0x30, 0x00, 0xF6, 0xD1};
const std::vector<uint8_t> kAtsShort = {0x05, 0x75, 0x77, 0x80, 0x02};
const std::vector<uint8_t> kAtsJcop = {0x09, 0x78, 0x80, 0x70, 0x02, 0x4A, 0x43, 0x4F, 0x50};
const std::vector<uint8_t> kAtsDesfire = {0x06, 0x75, 0x77, 0x81, 0x02, 0x80};

// Get-version answers: status, vendor, type, subtype, two version bytes, storage size, protocol.
std::vector<uint8_t> Version(uint8_t type, uint8_t v1, uint8_t v2, uint8_t storage)
{
    return {0x90, 0x04, type, 0x01, v1, v2, storage, 0x05};
}

// Types without Classic-style sectors give 0.
unsigned ClassicSectors(CardType type)
{
    switch (type) {
    case CT_MF_MINI: return 5;
    case CT_MF_CLASSIC_1K:
    case CT_MF_PLUS_1K:
    case CT_SMART_MX_1K: return 16;
    case CT_MF_CLASSIC_2K:
    case CT_MF_PLUS_2K:
    case CT_MF_PLUS: return 32;
    case CT_MF_CLASSIC_4K:
    case CT_MF_PLUS_4K:
    case CT_SMART_MX_4K: return 40;
    default: return 0;
    }
}

// Card families without an entry here must have an identifier of 4, 7 or 10 bytes. Dallas and
// ICODE accept any length of at least 1.
bool UidFits(CardType type, int n)
{
    switch (type) {
    case CT_EM_MARINE: return n == 5;
    case CT_HID: return n == 6;
    case CT_TEMIC: return n == 8;
    case CT_COD433:
    case CT_COD433_FIX: return n == 4;
    case CT_CAME: return n == 3;
    case CT_DALLAS:
    case CT_ICODE: return n >= 1;
    default: return n == 4 || n == 7 || n == 10;
    }
}

void FillClassic(SEmuCard& card, unsigned sectors)
{
    // Up to 32 sectors have four blocks each; beyond that the total is where the next sector would
    // start. 5 sectors give 20 blocks and 40 sectors give 128 + 8 × 16 = 256 blocks, i.e. 4096
    // bytes.
    const unsigned blocks = sectors <= 32 ? sectors * 4 : FirstBlockOfSector(sectors);
    card.memory.assign(blocks * 16u, 0);
    card.keyA.assign(sectors, kTransportKey);
    card.keyB.assign(sectors, kTransportKey);
    for (unsigned s = 0; s < sectors; ++s) {
        // The last block of each sector: sector 2 → block 11, sector 33 → 128 + 16 + 15 = 159.
        const unsigned trailer = FirstBlockOfSector(s) + (s < 32 ? 3 : 15);
        for (unsigned i = 0; i < 4; ++i)
            card.memory[trailer * 16 + 6 + i] = kTrailerAccess[i];
    }
    // Block 0: the identifier, its check byte when it has four bytes, SAK and ATQA.
    const unsigned n = static_cast<unsigned>(card.uid.length);
    uint8_t bcc = 0;
    for (unsigned i = 0; i < n && i < 16; ++i) {
        card.memory[i] = card.uid.bytes[i];
        bcc = static_cast<uint8_t>(bcc ^ card.uid.bytes[i]);
    }
    // A 4-byte identifier puts its XOR check byte at 4, SAK at 5 and ATQA (low byte first) at 6
    // and 7. A 7-byte one has no check byte and puts SAK at 7. The last condition keeps the three
    // bytes inside block 0.
    unsigned pos = n;
    if (n == 4)
        card.memory[pos++] = bcc;
    if (pos + 3 <= 16) {
        card.memory[pos] = card.sak;
        card.memory[pos + 1] = static_cast<uint8_t>(card.atqa & 0xFF);
        card.memory[pos + 2] = static_cast<uint8_t>(card.atqa >> 8);
    }
}

// Two keys per sector, numbered upward from 0x4000 and all bytes 0xFF. 16 sectors give keys 0x4000
// to 0x401F.
void FillAesKeys(SEmuCard& card, unsigned sectors)
{
    AesKey ff;
    ff.fill(0xFF);
    for (unsigned s = 0; s < sectors * 2; ++s)
        card.aesKeys[static_cast<uint16_t>(0x4000 + s)] = ff;
}

// Uses the same layout as SectorOfBlock: every fourth block below 128, every sixteenth after.
bool IsTrailer(unsigned block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }

unsigned ParseIndex(const std::string& text, int base)
{
    const std::optional<unsigned long> v = ParseEmuNumber(text, UINT32_MAX, base);
    if (!v)
        throw std::invalid_argument("not a number: " + text);
    return static_cast<unsigned>(*v);
}

void Need(const std::vector<std::string>& args, std::size_t n, const std::string& name)
{
    if (args.size() != n)
        throw std::invalid_argument("\"" + name + "\" takes " + std::to_string(n) + " value(s)");
}

} // namespace

CardUID ParseUid(const std::string& text)
{
    // Checking the last character catches trailing junk. Comparing the formatted identifier's
    // length with the input rejects text that did not convert in full.
    if (text.empty() || hex_to_int(text.back()) < 0)
        throw std::invalid_argument("not a hexadecimal identifier: " + text);
    CardUID uid;
    TryStrToUid(text, uid);
    if (CardUidToStr(uid).size() != text.size())
        throw std::invalid_argument("not a hexadecimal identifier: " + text);
    return uid;
}

unsigned SEmuCard::BlockSize() const
{
    // Ultralight, Ultralight C and Temic use 4-byte pages; every other type uses 16-byte blocks.
    return (type == CT_MF_ULTRALIGHT || type == CT_MF_ULTRALIGHT_C || type == CT_TEMIC) ? 4u : 16u;
}

bool SEmuCard::HasClassicSectors() const
{
    // No key A list means FillClassic never ran, so the card has no sectors.
    if (keyA.empty())
        return false;
    // A Plus answers Classic commands only at security level 1 (or 2); the Smart MX always does.
    if (type >= CT_MF_PLUS && type <= CT_MF_PLUS_4K)
        return sl == MP_SL1 || sl == MP_SL2;
    return true;
}

unsigned SectorOfBlock(unsigned block)
{
    // Block 127 is in sector 31 and block 130 in sector 32.
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

unsigned FirstBlockOfSector(unsigned sector)
{
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}

std::string EmuCardTypeName(const SEmuCard& card)
{
    return card.IsOtherSmartCard() ? kEmuSmartCardName : kCardTypeNames[card.type];
}

std::vector<uint8_t> ReadClassicBlock(const SEmuCard& card, unsigned block)
{
    // Key A always reads as zeros, and key B is written into bytes 10 to 15 from keyB, most
    // significant byte first. The access bytes come from memory unchanged.
    std::vector<uint8_t> out(card.memory.begin() + block * 16, card.memory.begin() + block * 16 + 16);
    if (IsTrailer(block)) {
        std::fill(out.begin(), out.begin() + 6, 0);
        const uint64_t keyB = card.keyB[SectorOfBlock(block)];
        for (int i = 0; i < 6; ++i)
            out[static_cast<std::size_t>(10 + i)] = static_cast<uint8_t>(keyB >> (8 * (5 - i)));
    }
    return out;
}

std::vector<uint8_t> ReadUltraLightPages(const SEmuCard& card, unsigned page)
{
    const unsigned pages = card.BlockCount();
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < 4; ++i) {
        // Reading wraps past the last page: with 16 pages, page 14 returns pages 14, 15, 0 and 1.
        const auto at = card.memory.begin() + ((page + i) % pages) * 4;
        out.insert(out.end(), at, at + 4);
    }
    return out;
}

CardType CardTypeByName(const std::string& name)
{
    // Index 0 is never matched, and a name not in the table gives CT_NONE.
    for (std::size_t i = 1; i < kCardTypeCount; ++i)
        if (name == kCardTypeNames[i])
            return static_cast<CardType>(i);
    return CT_NONE;
}

// "none" means no bytes. Spaces and colons may only separate whole bytes: "0A:1b 2C" gives 0A 1B
// 2C, while "A:BC" throws.
std::vector<uint8_t> ParseHexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    if (text == "none")
        return out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':') {
            if (high >= 0)
                throw std::invalid_argument("odd number of hex digits: " + text);
            continue;
        }
        const int v = hex_to_int(c);
        if (v < 0)
            throw std::invalid_argument("not hexadecimal: " + text);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits: " + text);
    return out;
}

// Needs between 1 and maxDigits digits: "FFFF" with a limit of 4 gives 0xFFFF, and 13 digits for a
// 12-digit key throw.
uint64_t ParseHexNumber(const std::string& text, unsigned maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        throw std::invalid_argument("expected at most " + std::to_string(maxDigits) + " hex digits: " + text);
    uint64_t v = 0;
    for (char c : text) {
        const int d = hex_to_int(c);
        if (d < 0)
            throw std::invalid_argument("not hexadecimal: " + text);
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return v;
}

SEmuCard MakeEmuCard(CardType type, const CardUID& uid)
{
    if (type == CT_NONE || type >= kCardTypeCount)
        throw std::invalid_argument("unknown card type");
    if (!UidFits(type, uid.length))
        throw std::invalid_argument(std::string("an identifier of ") + std::to_string(uid.length) +
                                    " bytes does not fit a card of type \"" + kCardTypeNames[type] + "\"");
    SEmuCard card;
    card.type = type;
    card.uid = uid;
    switch (type) {
    // Ultralight gets 64 bytes (16 pages) and Ultralight C 192 bytes (48 pages). The identifier is
    // copied into the first bytes, and the card returns before any sector setup.
    case CT_MF_ULTRALIGHT:
    case CT_MF_ULTRALIGHT_C:
        card.atqa = 0x0044;
        card.sak = 0x00;
        card.memory.assign(type == CT_MF_ULTRALIGHT ? 64 : 192, 0);
        for (int i = 0; i < uid.length && i < 8; ++i)
            card.memory[static_cast<std::size_t>(i)] = uid.bytes[i];
        return card;
    case CT_MF_MINI: card.atqa = 0x0004; card.sak = 0x09; break;
    case CT_MF_CLASSIC_1K: card.atqa = 0x0004; card.sak = 0x08; break;
    case CT_MF_CLASSIC_2K: card.atqa = 0x0004; card.sak = 0x19; break;
    case CT_MF_CLASSIC_4K: card.atqa = 0x0002; card.sak = 0x18; break;
    case CT_MF_PLUS:
        card.atqa = 0x0008; card.sak = 0x20; card.ats = kAtsShort; card.sl = MP_SL3;
        break;
    case CT_MF_PLUS_1K:
        card.atqa = 0x0004; card.sak = 0x08; card.ats = kAtsPlusSE; card.sl = MP_SL1;
        break;
    case CT_MF_PLUS_2K:
        card.atqa = 0x0044; card.sak = 0x20; card.ats = kAtsPlusX; card.sl = MP_SL3;
        card.version = Version(0x02, 0x00, 0x11, 0x16);
        break;
    case CT_MF_PLUS_4K:
        card.atqa = 0x0042; card.sak = 0x20; card.ats = kAtsPlusX; card.sl = MP_SL3;
        card.version = Version(0x02, 0x00, 0x11, 0x18);
        break;
    case CT_SMART_MX_1K: card.atqa = 0x0004; card.sak = 0x28; card.ats = kAtsJcop; break;
    case CT_SMART_MX_4K: card.atqa = 0x0002; card.sak = 0x38; card.ats = kAtsJcop; break;
    // DESFire, Prox, Temic and unlisted types return without sectors or keys. The cases that only
    // break go on to the Classic layout below.
    case CT_MF_DESFIRE:
        card.atqa = 0x0344; card.sak = 0x20; card.ats = kAtsDesfire;
        card.version = Version(0x01, 0x01, 0x00, 0x18);
        return card;
    case CT_MF_PROX: card.atqa = 0x0008; card.sak = 0x20; card.ats = kAtsJcop; return card;
    case CT_TEMIC: card.memory.assign(kTemicBlocks * 4, 0); return card;
    default: return card;
    }
    const unsigned sectors = ClassicSectors(type);
    FillClassic(card, sectors);
    // Only the Plus cases set a security level, so only they also get AES keys.
    if (card.sl != MP_SL_NONE)
        FillAesKeys(card, sectors);
    return card;
}

// A generic smart card keeps the default type and needs an identifier of an ISO 14443 size.
SEmuCard MakeEmuCard(const std::string& typeName, const CardUID& uid)
{
    if (typeName != kEmuSmartCardName) {
        const CardType type = CardTypeByName(typeName);
        if (type == CT_NONE)
            throw std::invalid_argument("unknown card type \"" + typeName + "\"");
        return MakeEmuCard(type, uid);
    }
    // It sits in a contactless field, so it has an identifier of one of the ISO 14443 sizes.
    if (!UidFits(CT_NONE, uid.length))
        throw std::invalid_argument(std::string("an identifier of ") + std::to_string(uid.length) +
                                    " bytes does not fit a card of type \"" + kEmuSmartCardName + "\"");
    SEmuCard card;
    card.uid = uid;
    return card;
}

void SetEmuCardProperty(SEmuCard& card, const std::string& name, const std::vector<std::string>& args)
{
    if (name == "uid") {
        Need(args, 1, name);
        const CardUID uid = ParseUid(args[0]);
        if (!UidFits(card.type, uid.length))
            throw std::invalid_argument("the identifier does not fit the card type");
        card.uid = uid;
    } else if (name == "atqa") {
        Need(args, 1, name);
        card.atqa = static_cast<uint16_t>(ParseHexNumber(args[0], 4));
    } else if (name == "sak") {
        Need(args, 1, name);
        card.sak = static_cast<uint8_t>(ParseHexNumber(args[0], 2));
    } else if (name == "ats") {
        Need(args, 1, name);
        card.ats = ParseHexBytes(args[0]);
    } else if (name == "atr") {
        Need(args, 1, name);
        const std::vector<uint8_t> atr = ParseHexBytes(args[0]);
        if (atr.size() > kMaxAtr)
            throw std::invalid_argument("an ATR has at most " + std::to_string(kMaxAtr) + " bytes");
        card.atr = atr;
    } else if (name == "version") {
        Need(args, 1, name);
        card.version = ParseHexBytes(args[0]);
    } else if (name == "sl") {
        Need(args, 1, name);
        const unsigned level = ParseIndex(args[0], 10);
        if (level > 3)
            throw std::invalid_argument("security level 0..3");
        // The level typed is stored one enum step above its number, so "sl 1" stores MP_SL_NONE +
        // 2. AES keys are filled only when the card has none yet, so existing ones survive.
        card.sl = static_cast<MfPlusSL>(level + 1);
        if (card.aesKeys.empty())
            FillAesKeys(card, card.SectorCount());
    } else if (name == "block" || name == "page") {
        Need(args, 2, name);
        const unsigned block = ParseIndex(args[0], 10);
        const std::vector<uint8_t> bytes = ParseHexBytes(args[1]);
        // The block index must be below BlockCount, and the data must be exactly one block (4 or
        // 16 bytes) long.
        if (block >= card.BlockCount())
            throw std::invalid_argument("the card has " + std::to_string(card.BlockCount()) + " blocks");
        if (bytes.size() != card.BlockSize())
            throw std::invalid_argument("a block of this card holds " + std::to_string(card.BlockSize()) + " bytes");
        std::copy(bytes.begin(), bytes.end(), card.memory.begin() + block * card.BlockSize());
    } else if (name == "keya" || name == "keyb") {
        Need(args, 2, name);
        // A sector number beyond the card's sectors throws before the key is parsed. The key takes
        // at most 12 hex digits.
        const unsigned sector = ParseIndex(args[0], 10);
        if (sector >= card.SectorCount())
            throw std::invalid_argument("the card has " + std::to_string(card.SectorCount()) + " sectors");
        (name == "keya" ? card.keyA : card.keyB)[sector] = ParseHexNumber(args[1], 12);
    } else if (name == "aeskey") {
        Need(args, 2, name);
        const std::vector<uint8_t> bytes = ParseHexBytes(args[1]);
        if (bytes.size() != 16)
            throw std::invalid_argument("an AES key has 16 bytes");
        AesKey key;
        std::copy(bytes.begin(), bytes.end(), key.begin());
        // The key number is up to 4 hex digits, so any number 0 to FFFF can be set, not only those
        // FillAesKeys made.
        card.aesKeys[static_cast<uint16_t>(ParseHexNumber(args[0], 4))] = key;
    } else if (name == "em") {
        Need(args, 1, name);
        // "none" clears the number to an empty identifier; otherwise it must have 5 bytes.
        card.em = args[0] == "none" ? CardUID() : ParseUid(args[0]);
        if (card.em.length != 0 && card.em.length != 5)
            throw std::invalid_argument("an Em-Marine number has 5 bytes");
    } else if (name == "password") {
        Need(args, 1, name);
        // "none" turns the password off and zeroes it; otherwise it takes up to 8 hex digits.
        card.hasPassword = args[0] != "none";
        card.password = card.hasPassword ? static_cast<uint32_t>(ParseHexNumber(args[0], 8)) : 0;
    } else if (name == "param") {
        Need(args, 2, name);
        // Both values are read in base 16 and kept as one byte each.
        card.paramA = static_cast<uint8_t>(ParseIndex(args[0], 16));
        card.paramB = static_cast<uint8_t>(ParseIndex(args[1], 16));
    } else {
        throw std::invalid_argument("unknown card property \"" + name + "\"");
    }
}

} // namespace emu
