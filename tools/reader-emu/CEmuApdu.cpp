#include "CEmuApdu.h"

namespace emu {

namespace {

constexpr uint8_t kClass = 0xFF;
constexpr uint8_t kInsGetData = 0xCA;
constexpr uint8_t kInsLoadKey = 0x82;
constexpr uint8_t kInsAuthenticate = 0x86;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kAuthVersion = 0x01;
constexpr uint8_t kKeyTypeA = 0x60;
constexpr uint8_t kKeyTypeB = 0x61;

std::vector<uint8_t> Sw(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)};
}

std::vector<uint8_t> WithSw(std::vector<uint8_t> data, uint16_t sw)
{
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw & 0xFF));
    return data;
}

// Le of a read: 00 asks for all there is. Longer than the data gives 6C with the length that
// fits; shorter gives the first Le bytes.
std::vector<uint8_t> ReadAnswer(std::vector<uint8_t> data, uint8_t le)
{
    if (le > data.size())
        return Sw(static_cast<uint16_t>(CEmuApdu::kWrongLe | data.size()));
    if (le != 0)
        data.resize(le);
    return WithSw(std::move(data), CEmuApdu::kOk);
}

} // namespace

std::vector<uint8_t> CEmuApdu::Execute(const std::vector<uint8_t>& apdu, const SEmuCard& card)
{
    if (apdu.size() < 4)
        return Sw(kWrongLength);
    if (apdu[0] != kClass)
        return Sw(kBadClass);
    switch (apdu[1]) {
    case kInsGetData: return _GetUid(apdu, card);
    case kInsLoadKey: return _LoadKey(apdu);
    case kInsAuthenticate: return _Authenticate(apdu, card);
    case kInsReadBinary: return _ReadBinary(apdu, card);
    default: return Sw(kBadIns);
    }
}

std::vector<uint8_t> CEmuApdu::_GetUid(const std::vector<uint8_t>& apdu, const SEmuCard& card)
{
    if (apdu.size() != 5)
        return Sw(kWrongLength);
    // P1 01 would ask for the ATS historical bytes, which this reader does not hand out.
    if (apdu[2] != 0x00 || apdu[3] != 0x00)
        return Sw(kNotSupported);
    std::vector<uint8_t> uid(card.uid.bytes, card.uid.bytes + card.uid.length);
    const uint8_t le = apdu[4];
    // Part of an identifier is no use to anyone: too short an Le is refused with the right one.
    // Asking for more is only a warning; the identifier still comes.
    if (le != 0 && le < uid.size())
        return Sw(static_cast<uint16_t>(kWrongLe | uid.size()));
    return WithSw(std::move(uid), le > uid.size() ? kWarnEndOfData : kOk);
}

std::vector<uint8_t> CEmuApdu::_LoadKey(const std::vector<uint8_t>& apdu)
{
    if (apdu.size() != 11 || apdu[4] != 6)
        return Sw(kWrongLength);
    if (apdu[3] >= kKeyNumbers)
        return Sw(kBadP1P2);
    // K0 is the least significant byte of the key value, as in the Mifare frame's auth request.
    uint64_t key = 0;
    for (int i = 5; i >= 0; --i)
        key = key << 8 | apdu[5 + static_cast<std::size_t>(i)];
    m_Keys[apdu[3]] = key;
    return Sw(kOk);
}

std::vector<uint8_t> CEmuApdu::_Authenticate(const std::vector<uint8_t>& apdu, const SEmuCard& card)
{
    if (apdu.size() != 10 || apdu[4] != 5)
        return Sw(kWrongLength);
    if (apdu[2] != 0x00 || apdu[3] != 0x00)
        return Sw(kBadP1P2);
    const uint8_t* data = &apdu[5];
    const uint8_t keyType = data[3];
    const uint8_t keyNumber = data[4];
    if (data[0] != kAuthVersion || (keyType != kKeyTypeA && keyType != kKeyTypeB) || keyNumber >= kKeyNumbers)
        return Sw(kBadData);
    const unsigned block = static_cast<unsigned>(data[1]) << 8 | data[2];
    // A failed attempt leaves the card unauthenticated, as a real card halts.
    m_AuthSector = -1;
    if (!card.HasClassicSectors())
        return Sw(kAuthFailed);
    if (block >= card.BlockCount())
        return Sw(kNoSuchBlock);
    const unsigned sector = SectorOfBlock(block);
    const uint64_t cardKey = keyType == kKeyTypeB ? card.keyB[sector] : card.keyA[sector];
    const std::optional<uint64_t>& key = m_Keys[keyNumber];
    if (!key || *key != cardKey)
        return Sw(kAuthFailed);
    m_AuthSector = static_cast<int>(sector);
    return Sw(kOk);
}

std::vector<uint8_t> CEmuApdu::_ReadBinary(const std::vector<uint8_t>& apdu, const SEmuCard& card)
{
    if (apdu.size() != 5)
        return Sw(kWrongLength);
    const unsigned block = static_cast<unsigned>(apdu[2]) << 8 | apdu[3];
    const uint8_t le = apdu[4];
    if (card.IsUltraLight()) {
        if (block >= card.BlockCount())
            return Sw(kNoSuchBlock);
        return ReadAnswer(ReadUltraLightPages(card, block), le);
    }
    if (!card.HasClassicSectors())
        return Sw(kNotSupported);
    if (block >= card.BlockCount())
        return Sw(kNoSuchBlock);
    if (m_AuthSector != static_cast<int>(SectorOfBlock(block)))
        return Sw(kNotAuthenticated);
    return ReadAnswer(ReadClassicBlock(card, block), le);
}

} // namespace emu
