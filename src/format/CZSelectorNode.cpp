/*
 * Evaluates a byte or nibble selector, where each stored digit picks one unit and unit i is placed
 * i units up, so the first digit is least significant. Byte digits index X directly, and nibble
 * digits index its nibbles, low half first; indices past the data give zero. The constructor keeps
 * at most kMaxDigits digits and drops the rest.
 */
#include "format/CZSelectorNode.h"

#include "core/CardTypes.h"

namespace {

// The Dallas ROM CRC over the family code 0x01 and the first `serial` X bytes, zero-padded to seven bytes.
uint8_t _RomCrc(const uint8_t* x, std::size_t size, std::size_t serial)
{
    // X bytes beyond size stay zero in the seven-byte buffer.
    uint8_t rom[7] = {0x01};
    for (std::size_t i = 0; i < serial && i < size; ++i)
        rom[1 + i] = x[i];
    return GetDallasCS(rom);
}

} // namespace

CZSelectorNode::CZSelectorNode(FN_TYPE type, std::span<const int> digits) : m_nType(type)
{
    for (int d : digits) {
        if (m_nCount == kMaxDigits)
            break;
        m_Digits[m_nCount++] = static_cast<uint8_t>(d);
    }
}

int64_t CZSelectorNode::GetValue(const uint8_t* x, std::size_t size) const
{
    const bool nibbles = m_nType >= FN_SEL_H;
    const unsigned unitBits = nibbles ? 4 : 8;
    const uint64_t unitMask = nibbles ? 0xF : 0xFF;
    uint64_t result = 0;
    for (std::size_t i = 0; i < m_nCount; ++i) {
        const std::size_t digit = m_Digits[i];
        uint64_t unit = 0;
        if (digit < 16) {
            if (!nibbles) {
                unit = digit < size ? x[digit] : 0;
            } else if (digit / 2 < size) {
                const uint8_t b = x[digit / 2];
                unit = (digit & 1) ? (b >> 4) : (b & 0xF);
            }
        } else if (digit == SD_L) {
            // The size is masked to the unit, so 20 bytes under a nibble selector give 4.
            unit = size;
        } else if (digit == SD_X && size > 0) {
            unit = _RomCrc(x, size, 6);
        } else if (digit == SD_Y && size > 0) {
            unit = _RomCrc(x, size, 3);
        }
        // For example w10 over X = {0x11, 0x22} gives 0x22 | 0x11 << 8 = 0x1122.
        result |= (unit & unitMask) << (unitBits * i);
    }
    return static_cast<int64_t>(result);
}
