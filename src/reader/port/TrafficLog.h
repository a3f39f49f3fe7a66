#pragma once

#include <cstddef>
#include <span>
#include <string>

/// Bytes of a request that must never reach the log in the clear (keys, passwords),
/// counted from the first byte of the block handed to Send.
struct SSecretRange {
    unsigned long from = 0;
    unsigned long count = 0;
};

/// The traffic log rendering of `data` (hex groups or escaped text), with every byte inside
/// one of `secrets` shown as "**".
std::string EncodeTraffic(unsigned char const* data, std::size_t count, bool binary,
                          std::span<SSecretRange const> secrets);
