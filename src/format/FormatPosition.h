#pragma once

#include <cstdint>
#include <string>

/// The translated " (position N)" that both exceptions append to their message.
std::string FormatPosition(int32_t position);
