#pragma once

#include <cstdint>

/// How key text reaches the focused application; stored by name in "method".
enum TransferMethod : uint32_t {
    TM_KEYBOARD = 0,
    TM_CLIPBOARD = 1,
};
