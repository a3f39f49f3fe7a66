/*
 * Packs the low bits - 2 bits of a little-endian byte buffer into a Wiegand frame. The data sits
 * at bits 1..bits-2, with a parity bit below it and one above it. Frames shorter than 37 bits may
 * also get marker bits at `bits` and 37.
 */
#include "format/Wiegand.h"

#include <bit>

namespace {

// Ones among frame bits first..last (inclusive); an empty range has none.
int _OnesIn(uint64_t frame, int first, int last)
{
    if (last < first)
        return 0;
    const int width = last - first + 1;
    const uint64_t mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    return std::popcount((frame >> first) & mask);
}

} // namespace

uint64_t EncodeWiegand(int bits, const uint8_t* bytes, std::size_t count, bool noHeader)
{
    if (bits < 1 || bits > 64)
        return 0;
    const int dataBits = bits - 2;
    uint64_t data = 0;
    if (dataBits > 0) {
        const std::size_t need = static_cast<std::size_t>((dataBits + 7) / 8);
        for (std::size_t i = 0; i < need && i < count; ++i)
            data |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        // Keeps exactly dataBits bits; for bits = 26 that is 24 bits taken from the first three
        // bytes.
        data &= (uint64_t{1} << dataBits) - 1;
    }
    uint64_t frame = data << 1;

    const bool odd = (bits & 1) != 0;
    // Trace for bits = 26: low = 12, so bit 0 covers data bits 1..12 and bit 25 covers 13..24. For
    // bits = 35, low = 17, so both ranges include bit 17.
    const int low = dataBits / 2 + (odd ? 1 : 0);
    if (_OnesIn(frame, 1, low) % 2 == 0)
        frame |= 1;
    // For an odd length the middle data bit is covered by both parities.
    const int highFirst = odd ? low : low + 1;
    if (dataBits >= highFirst && _OnesIn(frame, highFirst, dataBits) % 2 == 1)
        frame |= uint64_t{1} << (bits - 1);

    // Bit 37 can only be set when it lies above the frame, which is why the header is limited to
    // frames under 37 bits.
    if (!noHeader && bits < 37)
        frame |= (uint64_t{1} << bits) | (uint64_t{1} << 37);
    return frame;
}
