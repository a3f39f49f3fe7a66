#pragma once

#include <cstdint>
#include <vector>

#include "EmuCard.h"
#include "EmuFrame.h"

namespace emu {

struct SKp24Answer {
    uint8_t result;
    std::vector<uint8_t> data;
};

/// The KP-2400's answer to one request; `card` is the transponder in the field or nullptr.
SKp24Answer Kp24_Answer(const SKp24Request& req, const SEmuCard* card);

} // namespace emu
