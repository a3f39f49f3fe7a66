#pragma once

#include <cstring>

#include "core/CardTypes.h"

/// True when two card records agree in every field, memory data included.
inline bool SameCardInfo(const CardInfo& a, const CardInfo& b)
{
    return a.type == b.type && a.uid == b.uid && a.memorySize == b.memorySize && a.plusSL == b.plusSL &&
           a.plusType == b.plusType && a.dataSize == b.dataSize && a.dataStatus == b.dataStatus &&
           std::memcmp(a.data, b.data, sizeof(a.data)) == 0;
}
