/*
 * Answers the card commands of the reader's binary Mifare frame. Execute dispatches on the command
 * byte to handlers that check the selection state, the card's kind and security level, and what is
 * authenticated. The state is m_State (Idle, Selected, Halted), m_Iso (set by RATS), and
 * m_AuthSector and m_AesSector, one for the Classic sector and one for the Plus sector.
 * ResetCardState clears all of it. A card must be selected before the other commands work, Plus
 * commands also need RATS first, and a read needs an earlier authentication of the block's sector.
 * Each answer is a status byte plus data.
 */
#include "CEmuMifare.h"

#include <algorithm>

namespace emu {

namespace {

// Each handler picks its own "no card" status (kAuthNoCard, kReadNoCard, kNoCard) to suit its
// command.
constexpr uint8_t kOk = 0x55;
constexpr uint8_t kNotOffered = 0x02;
constexpr uint8_t kAuthNoCard = 0x05;
constexpr uint8_t kReadNoCard = 0x06;
constexpr uint8_t kAuthFailed = 0x08;
constexpr uint8_t kNoCard = 0x09;
constexpr uint8_t kBadAddress = 0x0D;
constexpr uint8_t kBadRequest = 0x01;

// Plus keys are addressed from this base, two per sector: address 0x4003 is (0x4003 - 0x4000) / 2
// = sector 1.
constexpr uint16_t kAesKeyBase = 0x4000;
constexpr uint8_t kIsoGetVersion = 0x60;
constexpr uint8_t kIsoDeselect = 0x48;
constexpr uint8_t kIsoWritePerso = 0xA8;
// The card's "done" as the reader hands it on, and a refusal of a Plus that left level 0.
const std::vector<uint8_t> kIsoDone = {0x00, 0x90};
const std::vector<uint8_t> kIsoNotAllowed = {0x0B};

// The readers below are little-endian, with no bounds check: callers check the length first.
// {0x03, 0x40} gives 0x4003.
uint16_t Le16(const std::vector<uint8_t>& d, std::size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

uint32_t Le32(const std::vector<uint8_t>& d, std::size_t at)
{
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 | static_cast<uint32_t>(d[at + 2]) << 16 |
           static_cast<uint32_t>(d[at + 3]) << 24;
}

// Reads six bytes with the last byte as the most significant: the inline Classic key of _Auth.
uint64_t Le48(const std::vector<uint8_t>& d, std::size_t at)
{
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = v << 8 | d[at + static_cast<std::size_t>(i)];
    return v;
}

} // namespace

CEmuMifare::CEmuMifare()
{
    // A reader leaves the factory with the transport keys in slot 0.
    m_ClassicSlots[0] = 0xFFFFFFFFFFFFull;
    // The AES transport key in slot 0 is sixteen 0xFF bytes.
    AesKey ff;
    ff.fill(0xFF);
    m_AesSlots[0] = ff;
}

void CEmuMifare::ResetCardState()
{
    // Key slots and the IsoOffered setting survive a reset; only the card's session is cleared.
    m_State = CardState::Idle;
    m_Iso = false;
    m_AuthSector = -1;
    m_AesSector = -1;
}

CEmuMifare::SAnswer CEmuMifare::Execute(uint8_t cmd, const std::vector<uint8_t>& data, SEmuCard* card)
{
    switch (cmd) {
    // Needs exactly two data bytes and answers the first one back.
    case 0x20:
        if (data.size() != 2)
            return {kBadRequest, {}};
        return {kOk, {data[0]}};
    case 0x23:
    case 0x24:
        // The field goes off: every card falls back to its power-up state.
        ResetCardState();
        return {kOk, {}};
    case 0x43:
        if (!_Selected(card))
            return {kNoCard, {}};
        // Clearing auth and ISO first, then marking Halted, means only a wake request selects this
        // card again.
        ResetCardState();
        m_State = CardState::Halted;
        return {kOk, {}};
    case 0x45: return _Ras(data, card);
    case 0x46: return _Reselect(data, card);
    case 0x48: return _Rats(card);
    case 0x50: return _Auth(data, card);
    case 0x51: return _Read16(data, card);
    case 0x60: return _AuthPlus(data, card);
    case 0x61: return _Read16Plus(data, card);
    case 0x6E: return _IsoExchange(data, card);
    default: return {kBadRequest, {}};
    }
}

CEmuMifare::SAnswer CEmuMifare::_Ras(const std::vector<uint8_t>& data, SEmuCard* card)
{
    if (data.size() != 1)
        return {kBadRequest, {}};
    // The top bit of the request byte marks a wake request, and only a wake selects a halted card:
    // 0x80 wakes.
    const bool wake = (data[0] & 0x80) != 0;
    if (!card || !card->IsMifare() || (m_State == CardState::Halted && !wake))
        return {kNoCard, {}};
    // A fresh selection drops any earlier authentication and ISO mode.
    ResetCardState();
    m_State = CardState::Selected;
    // ATQA low byte first, then SAK, then the UID: 7 bytes for a 4-byte UID.
    std::vector<uint8_t> reply{static_cast<uint8_t>(card->atqa & 0xFF), static_cast<uint8_t>(card->atqa >> 8), card->sak};
    reply.insert(reply.end(), card->uid.bytes, card->uid.bytes + card->uid.length);
    return {kOk, reply};
}

CEmuMifare::SAnswer CEmuMifare::_Reselect(const std::vector<uint8_t>& data, SEmuCard* card)
{
    if (data.empty())
        return {kBadRequest, {}};
    const bool wake = (data[0] & 0x80) != 0;
    const std::vector<uint8_t> uid(data.begin() + 1, data.end());
    // The four-range std::equal also compares lengths, so the UID must match in full.
    if (!card || !card->IsMifare() || (m_State == CardState::Halted && !wake) ||
        !std::equal(uid.begin(), uid.end(), card->uid.bytes, card->uid.bytes + card->uid.length))
        return {kNoCard, {}};
    ResetCardState();
    m_State = CardState::Selected;
    return {kOk, {}};
}

CEmuMifare::SAnswer CEmuMifare::_Rats(SEmuCard* card)
{
    // When ISO is switched off with SetIsoOffered, RATS is refused before the card is even
    // checked.
    if (!m_IsoOffered)
        return {kNotOffered, {}};
    if (!_Selected(card))
        return {kNoCard, {}};
    if (card->ats.empty()) {
        // A card without ISO 14443-4 does not understand RATS and drops out of selection.
        m_State = CardState::Idle;
        return {kNoCard, {}};
    }
    // m_Iso gates the Plus commands and Deselect.
    m_Iso = true;
    return {kOk, card->ats};
}

CEmuMifare::SAnswer CEmuMifare::_Auth(const std::vector<uint8_t>& data, SEmuCard* card)
{
    // Bit 0 of data[0] picks key B. Modes 2 and 3 carry the key inline in bytes 2..7; modes 0 and
    // 1 carry a slot mask in bytes 2..5.
    if (data.size() != 8 || data[0] > 0x03)
        return {kBadRequest, {}};
    if (!_Selected(card) || !card->HasClassicSectors())
        return {kAuthNoCard, {}};
    const unsigned block = data[1];
    if (block >= card->BlockCount())
        return {kBadAddress, {}};
    const unsigned sector = SectorOfBlock(block);
    const bool keyB = (data[0] & 0x01) != 0;
    const uint64_t cardKey = keyB ? card->keyB[sector] : card->keyA[sector];
    // Any attempt drops the earlier authentication first, so a failed attempt leaves no sector
    // open, even one authenticated before.
    m_AuthSector = -1;
    if (data[0] >= 0x02) {
        if (Le48(data, 2) != cardKey)
            return {kAuthFailed, {}};
        m_AuthSector = static_cast<int>(sector);
        return {kOk, {}};
    }
    // Slots are tried from the lowest, and the answer is the 1-based slot number. Mask 0x5 tries
    // slots 0 and 2; if only slot 2 matches, the data is {3}.
    const uint32_t mask = Le32(data, 2);
    for (int slot = 0; slot < kKeySlots; ++slot) {
        const auto& key = m_ClassicSlots[static_cast<std::size_t>(slot)];
        if ((mask >> slot & 1u) && key && *key == cardKey) {
            m_AuthSector = static_cast<int>(sector);
            return {kOk, {static_cast<uint8_t>(slot + 1)}};
        }
    }
    return {kAuthFailed, {}};
}

CEmuMifare::SAnswer CEmuMifare::_Read16(const std::vector<uint8_t>& data, SEmuCard* card)
{
    if (data.size() != 1)
        return {kBadRequest, {}};
    if (!_Selected(card))
        return {kReadNoCard, {}};
    const unsigned block = data[0];
    // Ultralight pages need no authentication. A block past the end still answers kAuthFailed.
    if (card->IsUltraLight()) {
        if (block >= card->BlockCount())
            return {kAuthFailed, {}};
        return {kOk, ReadUltraLightPages(*card, block)};
    }
    if (!card->HasClassicSectors())
        return {kReadNoCard, {}};
    // The block's sector must be the one last authenticated.
    if (block >= card->BlockCount() || m_AuthSector != static_cast<int>(SectorOfBlock(block)))
        return {kAuthFailed, {}};
    return {kOk, ReadClassicBlock(*card, block)};
}

CEmuMifare::SAnswer CEmuMifare::_AuthPlus(const std::vector<uint8_t>& data, SEmuCard* card)
{
    // By key: mode 0x02, a 2-byte address and a 16-byte key, 19 bytes in all. By mask: mode 0 or
    // 1, the address, then the mask.
    const bool byKey = data.size() == 19 && data[0] == 0x02;
    const bool byMask = data.size() == 9 && data[0] <= 0x01;
    if (!byKey && !byMask)
        return {kBadRequest, {}};
    if (!_Selected(card) || !m_Iso || card->sl != MP_SL3)
        return {kAuthNoCard, {}};
    const uint16_t address = Le16(data, 1);
    m_AesSector = -1;
    // An address inside the card's range whose key is missing from aesKeys fails authentication
    // rather than being refused as a bad address.
    if (address < kAesKeyBase || address >= kAesKeyBase + 2 * card->SectorCount())
        return {kBadAddress, {}};
    const auto it = card->aesKeys.find(address);
    if (it == card->aesKeys.end())
        return {kAuthFailed, {}};
    const int sector = (address - kAesKeyBase) / 2;
    if (byKey) {
        // Compares the 16 key bytes after the address.
        if (!std::equal(data.begin() + 3, data.end(), it->second.begin()))
            return {kAuthFailed, {}};
        m_AesSector = sector;
        return {kOk, {}};
    }
    const uint32_t mask = Le32(data, 3);
    for (int slot = 0; slot < kKeySlots; ++slot) {
        const auto& key = m_AesSlots[static_cast<std::size_t>(slot)];
        if ((mask >> slot & 1u) && key && *key == it->second) {
            m_AesSector = sector;
            return {kOk, {static_cast<uint8_t>(slot + 1)}};
        }
    }
    return {kAuthFailed, {}};
}

CEmuMifare::SAnswer CEmuMifare::_Read16Plus(const std::vector<uint8_t>& data, SEmuCard* card)
{
    // Exactly one block per read: the count byte must be 1, and the block number is little-endian
    // in bytes 1..2.
    if (data.size() != 4 || data[3] != 0x01)
        return {kBadRequest, {}};
    if (!_Selected(card) || !m_Iso || card->sl != MP_SL3)
        return {kNoCard, {}};
    const unsigned block = Le16(data, 1);
    if (block >= card->BlockCount() || m_AesSector != static_cast<int>(SectorOfBlock(block)))
        return {kAuthFailed, {}};
    // Copies the 16 bytes straight from the card's memory at block * 16.
    return {kOk, std::vector<uint8_t>(card->memory.begin() + block * 16, card->memory.begin() + block * 16 + 16)};
}

CEmuMifare::SAnswer CEmuMifare::_IsoExchange(const std::vector<uint8_t>& data, SEmuCard* card)
{
    // data[1] selects the ISO command; data[0] is not examined.
    if (data.size() < 2)
        return {kBadRequest, {}};
    if (!_Selected(card))
        return {kNoCard, {}};
    switch (data[1]) {
    case kIsoGetVersion:
        if (card->version.empty())
            return {kNoCard, {}};
        return {kOk, card->version};
    case kIsoDeselect:
        // Deselect is acknowledged only for an SL3 card after RATS, and it leaves m_Iso set.
        if (m_Iso && card->sl == MP_SL3)
            return {kOk, kIsoDone};
        return {kNoCard, {}};
    case kIsoWritePerso:
        // Non-Plus cards give kNoCard. A Plus card past level 0 answers OK with the refusal byte,
        // and nothing is written.
        if (card->sl == MP_SL_NONE)
            return {kNoCard, {}};
        if (card->sl != MP_SL0)
            return {kOk, kIsoNotAllowed};
        // 20 bytes: the address in bytes 2..3 and the 16-byte key in bytes 4..19. Writing an
        // address again replaces its key.
        if (data.size() != 20)
            return {kBadRequest, {}};
        {
            AesKey key;
            std::copy(data.begin() + 4, data.end(), key.begin());
            card->aesKeys[Le16(data, 2)] = key;
        }
        return {kOk, kIsoDone};
    default: return {kNoCard, {}};
    }
}

} // namespace emu
