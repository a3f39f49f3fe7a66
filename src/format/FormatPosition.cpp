/*
 * Builds the translated position suffix in a 96-byte buffer; snprintf truncates longer
 * translations.
 */
#include "format/FormatPosition.h"

#include <cstdio>

#include "core/i18n.h"

std::string FormatPosition(int32_t position)
{
    char buf[96];
    std::snprintf(buf, sizeof(buf), _(" (position %d)"), static_cast<int>(position));
    return buf;
}
