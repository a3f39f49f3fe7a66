#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/CardTypes.h"

namespace emu {

using AesKey = std::array<uint8_t, 16>;

/// The name card files and "place" give a smart card of none of the kCardTypeNames types. A
/// PC/SC reader reports it with an ATR of its own, not one of the contactless form, so the
/// program cannot tell what it is; the serial readers do not see it at all.
inline constexpr char kEmuSmartCardName[] = "Other smart card";

/// One card the emulated reader can hold: identity, what it answers, and its memory.
struct SEmuCard {
    CardType type = CT_NONE;
    CardUID uid;

    // 13.56 MHz answers.
    uint16_t atqa = 0;
    uint8_t sak = 0;
    std::vector<uint8_t> ats;     ///< empty: the card does not answer RATS
    std::vector<uint8_t> version; ///< empty: the card does not answer get version
    MfPlusSL sl = MP_SL_NONE;
    std::vector<uint8_t> atr;     ///< what a PC/SC reader reports; empty: the one of the type

    // Memory in blocks of BlockSize() bytes: Classic and Plus blocks, UltraLight pages, Temic blocks.
    std::vector<uint8_t> memory;
    std::vector<uint64_t> keyA, keyB; ///< 48-bit Classic keys, one per sector
    std::map<uint16_t, AesKey> aesKeys; ///< Plus AES keys by key address (0x4000 + 2 * sector, +1 for B)

    // 125 kHz Temic T5557.
    CardUID em;             ///< Em-Marine number the transponder also sends, if any
    bool hasPassword = false;
    uint32_t password = 0;
    uint8_t paramA = 2, paramB = 0; ///< the only read parameters the transponder answers to

    unsigned BlockSize() const;
    unsigned BlockCount() const { return static_cast<unsigned>(memory.size() / BlockSize()); }
    unsigned SectorCount() const { return static_cast<unsigned>(keyA.size()); }
    bool HasClassicSectors() const; ///< answers Classic authentication and reads
    bool IsMifare() const { return type >= CT_MF_ULTRALIGHT && type <= CT_MF_PROX; }
    bool IsUltraLight() const { return type == CT_MF_ULTRALIGHT || type == CT_MF_ULTRALIGHT_C; }
    /// The kEmuSmartCardName card, which has no CardType of its own.
    bool IsOtherSmartCard() const { return type == CT_NONE; }
};

/// A card of `type` with the answers and memory a fresh card of that kind has.
/// Throws std::invalid_argument when the identifier does not fit the type.
SEmuCard MakeEmuCard(CardType type, const CardUID& uid);
/// The same by the type's name, which may also be kEmuSmartCardName.
/// Throws std::invalid_argument ("unknown card type ...") for any other name.
SEmuCard MakeEmuCard(const std::string& typeName, const CardUID& uid);
/// The type whose kCardTypeNames entry is `name` (CT_NONE when none).
CardType CardTypeByName(const std::string& name);
/// The name "place" takes for the card's type.
std::string EmuCardTypeName(const SEmuCard& card);
/// Sector of a Classic block: 4 blocks per sector below block 128, 16 from there on.
unsigned SectorOfBlock(unsigned block);
unsigned FirstBlockOfSector(unsigned sector);
/// The 16 bytes a Classic read of `block` returns: key A never reads back, key B is shown most
/// significant byte first. The block must exist.
std::vector<uint8_t> ReadClassicBlock(const SEmuCard& card, unsigned block);
/// The four pages from `page` on that an UltraLight read returns, wrapping past the last page to
/// page 0 as the card does. The page must exist.
std::vector<uint8_t> ReadUltraLightPages(const SEmuCard& card, unsigned page);
/// Changes one property ("atqa", "block", "keya", ...); throws std::invalid_argument.
void SetEmuCardProperty(SEmuCard& card, const std::string& name, const std::vector<std::string>& args);
/// An identifier written as CardUidToStr writes it; throws std::invalid_argument.
CardUID ParseUid(const std::string& text);
/// Bytes written in order, two hex digits each; blanks are allowed between bytes.
std::vector<uint8_t> ParseHexBytes(const std::string& text);
/// A hexadecimal number of at most `maxDigits` digits.
uint64_t ParseHexNumber(const std::string& text, unsigned maxDigits);

} // namespace emu
