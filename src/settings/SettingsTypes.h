#pragma once

#include <cstdint>

/// How key text reaches the focused application; stored by name in "method".
enum TransferMethod : uint32_t {
    TM_KEYBOARD = 0,
    TM_CLIPBOARD = 1,
};

/// Notation of the number in the key dialog; the values start at 1.
enum edit_key_fmt : uint32_t {
    EKF_EMMARINE = 1,
    EKF_HID = 2,
    EKF_HEX = 3,
    EKF_DEC = 4,
};
