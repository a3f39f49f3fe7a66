#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The link between vpcd (the pcscd driver of a virtual reader) and its card: each message is a
// two-byte big-endian length and then the payload. From vpcd a one-byte payload is a control,
// a longer one an APDU; the card answers get-ATR and APDUs only.
namespace emu {

inline constexpr uint8_t kVpcdPowerOff = 0x00;
inline constexpr uint8_t kVpcdPowerOn = 0x01;
inline constexpr uint8_t kVpcdReset = 0x02;
inline constexpr uint8_t kVpcdGetAtr = 0x04;
inline constexpr std::size_t kVpcdMaxPayload = 0xFFFF;

/// Takes one message from the front of `in`; false while it is not complete.
bool Vpcd_TakeMessage(std::vector<uint8_t>& in, std::vector<uint8_t>& message);
/// The length, then the payload; throws std::length_error above kVpcdMaxPayload bytes.
std::vector<uint8_t> Vpcd_Encode(const std::vector<uint8_t>& payload);
/// "power off", "power on", "reset", "get ATR", or "control XX" for any other byte.
std::string Vpcd_ControlName(uint8_t control);

} // namespace emu
