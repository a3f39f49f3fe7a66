#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EmuCard.h"

// What the emulator's tests share.

// How long a test waits for the emulator to answer, connect or report.
inline constexpr int kWaitMs = 5000;

// The bytes of a text, as a reader sends them.
inline std::vector<uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }

// The bytes a hex text names ("FF 00" or "FF00").
inline std::vector<uint8_t> H(const std::string& hex) { return emu::ParseHexBytes(hex); }
