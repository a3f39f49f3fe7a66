#include "EmuPcsc.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace emu {

namespace {

// Registered application provider identifier of the PC/SC Workgroup.
constexpr uint8_t kRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr uint8_t kIso14443A3 = 0x03;
// The name a reader gives a storage card it cannot name.
constexpr uint16_t kNoName = 0x0000;
// ISO 7816-3 makes room for 15 historical bytes; the rest of a longer ATS is lost.
constexpr std::size_t kMaxHistorical = 15;
// Schlumberger Multiflex: a contact card with nothing contactless about its ATR.
const std::vector<uint8_t> kContactAtr = {0x3B, 0x02, 0x14, 0x50};

std::optional<uint16_t> StorageName(const SEmuCard& card)
{
    switch (card.type) {
    case CT_MF_ULTRALIGHT: return 0x0003;
    case CT_MF_ULTRALIGHT_C: return 0x003A;
    case CT_MF_MINI: return 0x0026;
    case CT_MF_CLASSIC_1K: return 0x0001;
    case CT_MF_CLASSIC_4K: return 0x0002;
    // The registered names tell a Plus at level 1 from one at a higher level.
    case CT_MF_PLUS_2K: return card.sl == MP_SL1 ? 0x0036 : 0x0038;
    case CT_MF_PLUS_4K: return card.sl == MP_SL1 ? 0x0037 : 0x0039;
    // No name of its own: at level 1 it answers everything as a Classic 1K does.
    case CT_MF_PLUS_1K:
        if (card.sl == MP_SL1)
            return 0x0001;
        break;
    // No registered name either, and no ISO 14443-4 to fall back on.
    case CT_MF_CLASSIC_2K: return kNoName;
    default: break;
    }
    return std::nullopt;
}

std::vector<uint8_t> WithCheck(std::vector<uint8_t> atr)
{
    atr.push_back(Pcsc_AtrCheck(atr.data(), atr.size()));
    return atr;
}

std::vector<uint8_t> StorageAtr(uint16_t name)
{
    std::vector<uint8_t> atr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C};
    atr.insert(atr.end(), std::begin(kRid), std::end(kRid));
    atr.push_back(kIso14443A3);
    atr.push_back(static_cast<uint8_t>(name >> 8));
    atr.push_back(static_cast<uint8_t>(name & 0xFF));
    atr.insert(atr.end(), 4, 0x00);
    return WithCheck(std::move(atr));
}

// The historical bytes of an ATS: what follows TL, T0 and the interface bytes T0 announces.
std::vector<uint8_t> AtsHistorical(const std::vector<uint8_t>& ats)
{
    const std::size_t end = ats.empty() ? 0 : std::min<std::size_t>(ats[0], ats.size());
    if (end < 2)
        return {};
    std::size_t at = 2;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (ats[1] & bit)
            ++at;
    if (at >= end)
        return {};
    return std::vector<uint8_t>(ats.begin() + static_cast<std::ptrdiff_t>(at),
                                ats.begin() + static_cast<std::ptrdiff_t>(std::min(end, at + kMaxHistorical)));
}

} // namespace

uint8_t Pcsc_AtrCheck(const uint8_t* atr, std::size_t len)
{
    uint8_t x = 0;
    for (std::size_t i = 1; i < len; ++i)
        x = static_cast<uint8_t>(x ^ atr[i]);
    return x;
}

std::vector<uint8_t> Pcsc_CardAtr(const SEmuCard& card)
{
    if (!card.atr.empty())
        return card.atr;
    if (card.IsOtherSmartCard())
        return kContactAtr;
    if (const std::optional<uint16_t> name = StorageName(card))
        return StorageAtr(*name);
    if (card.ats.empty())
        return StorageAtr(kNoName);
    const std::vector<uint8_t> historical = AtsHistorical(card.ats);
    std::vector<uint8_t> atr{0x3B, static_cast<uint8_t>(0x80 | historical.size()), 0x80, 0x01};
    atr.insert(atr.end(), historical.begin(), historical.end());
    return WithCheck(std::move(atr));
}

} // namespace emu
