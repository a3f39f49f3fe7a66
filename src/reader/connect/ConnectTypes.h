#pragma once

#include <cstdint>

enum ConnectionStatus : uint32_t {
    CS_DISCONNECTED = 0,
    CS_CONNECTED = 1,
    CS_CONNECTING = 2,
};

/// The command set the connected reader speaks.
enum ReaderProtocol : uint32_t {
    RP_TEXT = 0,
    RP_MIFARE = 1,
    RP_KP24 = 2,
    RP_CCID = 3,
};

/// Bits of the connection thread's notification mask.
enum NMsgFlag : uint32_t {
    NMsgConnection = 1,
    NMsgCard = 2,
};

/// How often Mifare-frame and Kp24 readers are asked for the card on them.
inline constexpr long kScanPeriodMs = 333;
