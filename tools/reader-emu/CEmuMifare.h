#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "EmuCard.h"

namespace emu {

/// Card commands of the binary Mifare frame, answered against the card on the reader and
/// the reader's 32-slot key memory. Mode and speed (0x2F) belong to the reader, not here.
class CEmuMifare {
public:
    static constexpr int kKeySlots = 32;

    struct SAnswer {
        uint8_t status;
        std::vector<uint8_t> data;
    };

    CEmuMifare();

    /// `card` is the card in the field, or nullptr.
    SAnswer Execute(uint8_t cmd, const std::vector<uint8_t>& data, SEmuCard* card);
    /// A card was placed or removed: whatever was selected or authenticated is gone.
    void ResetCardState();

    void SetClassicSlot(int slot, std::optional<uint64_t> key) { m_ClassicSlots.at(static_cast<std::size_t>(slot)) = key; }
    void SetAesSlot(int slot, std::optional<AesKey> key) { m_AesSlots.at(static_cast<std::size_t>(slot)) = key; }
    void SetIsoOffered(bool on) { m_IsoOffered = on; }
    bool IsoOffered() const { return m_IsoOffered; }

private:
    enum class CardState { Idle, Selected, Halted };

    SAnswer _Ras(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _Reselect(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _Rats(SEmuCard* card);
    SAnswer _Auth(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _Read16(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _AuthPlus(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _Read16Plus(const std::vector<uint8_t>& data, SEmuCard* card);
    SAnswer _IsoExchange(const std::vector<uint8_t>& data, SEmuCard* card);
    bool _Selected(const SEmuCard* card) const { return card && card->IsMifare() && m_State == CardState::Selected; }

    std::array<std::optional<uint64_t>, kKeySlots> m_ClassicSlots;
    std::array<std::optional<AesKey>, kKeySlots> m_AesSlots;
    bool m_IsoOffered = true;

    CardState m_State = CardState::Idle;
    bool m_Iso = false;
    int m_AuthSector = -1;
    int m_AesSector = -1;
};

} // namespace emu
