#pragma once

#include <cstddef>
#include <cstdint>

/// A Wiegand frame of `bits` bits (1..64) around the low bits - 2 bits of `bytes` (least significant first),
/// with even leading and odd trailing parity; unless `noHeader`, frames under 37 bits also get bit `bits`
/// and bit 37 set.
uint64_t EncodeWiegand(int bits, const uint8_t* bytes, std::size_t count, bool noHeader);
