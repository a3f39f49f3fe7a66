#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "settings/CAppSettings.h"

CardUID MakeUid(std::initializer_list<uint8_t> bytes);
/// Bytes first, first + 1, … so that every byte differs.
MfPlusKey MakeKey(uint8_t first);

struct SetterCase {
    const char* key;
    /// Sets a value that differs from the initial one; returns what the setter returned.
    std::function<bool(CAppSettings&)> set;
    const char* stored;
    uint32_t flag;
};

/// One changed value per key of a single-key setter: the key it lands in, its stored form
/// (GVariant text) and the flag it raises.
const std::vector<SetterCase>& SetterCases();
