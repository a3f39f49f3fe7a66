#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "EmuCard.h"

namespace emu {

/// The pseudo-APDUs PC/SC defines for contactless cards, as a reader answers them for the card in its field
/// (get UID, load key, general authenticate, read binary), with the reader's volatile key
/// memory. Answers are response data and the status word.
class CEmuApdu {
public:
    static constexpr int kKeyNumbers = 32;

    static constexpr uint16_t kOk = 0x9000;
    static constexpr uint16_t kWarnEndOfData = 0x6282;
    static constexpr uint16_t kAuthFailed = 0x6300;
    static constexpr uint16_t kWrongLength = 0x6700;
    static constexpr uint16_t kNotAuthenticated = 0x6982;
    static constexpr uint16_t kBadData = 0x6A80;
    static constexpr uint16_t kNotSupported = 0x6A81;
    static constexpr uint16_t kNoSuchBlock = 0x6A82;
    static constexpr uint16_t kBadP1P2 = 0x6A86;
    static constexpr uint16_t kWrongLe = 0x6C00; ///< low byte: the length that would be right
    static constexpr uint16_t kBadIns = 0x6D00;
    static constexpr uint16_t kBadClass = 0x6E00;

    /// `card` is the card in the field; the caller answers nothing while there is none.
    std::vector<uint8_t> Execute(const std::vector<uint8_t>& apdu, const SEmuCard& card);
    /// The card was replaced, powered off or reset: no sector stays authenticated.
    void ResetCardState() { m_AuthSector = -1; }
    /// Reader key number `n`; empty until a key is loaded, as after power-up.
    void SetKey(int n, std::optional<uint64_t> key) { m_Keys.at(static_cast<std::size_t>(n)) = key; }

private:
    std::vector<uint8_t> _GetUid(const std::vector<uint8_t>& apdu, const SEmuCard& card);
    std::vector<uint8_t> _LoadKey(const std::vector<uint8_t>& apdu);
    std::vector<uint8_t> _Authenticate(const std::vector<uint8_t>& apdu, const SEmuCard& card);
    std::vector<uint8_t> _ReadBinary(const std::vector<uint8_t>& apdu, const SEmuCard& card);

    std::array<std::optional<uint64_t>, kKeyNumbers> m_Keys;
    int m_AuthSector = -1;
};

} // namespace emu
