/*
 * Frames and unframes vpcd messages and names control bytes for logs. Vpcd_TakeMessage is meant to
 * be called again and again on a receive buffer. It takes whole messages from the front and leaves
 * a partial one for after the next read.
 */
#include "EmuVpcd.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace emu {

bool Vpcd_TakeMessage(std::vector<uint8_t>& in, std::vector<uint8_t>& message)
{
    if (in.size() < 2)
        return false;
    // Big-endian: the length bytes 01 02 announce a 258-byte payload.
    const std::size_t len = static_cast<std::size_t>(in[0]) << 8 | in[1];
    // Nothing is consumed until the whole payload has arrived.
    if (in.size() < 2 + len)
        return false;
    message.assign(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    in.erase(in.begin(), in.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    return true;
}

std::vector<uint8_t> Vpcd_Encode(const std::vector<uint8_t>& payload)
{
    // The two-byte length cannot express more than 65535.
    if (payload.size() > kVpcdMaxPayload)
        throw std::length_error("a vpcd message holds at most 65535 bytes");
    std::vector<uint8_t> out(2 + payload.size());
    out[0] = static_cast<uint8_t>(payload.size() >> 8);
    out[1] = static_cast<uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), out.begin() + 2);
    return out;
}

std::string Vpcd_ControlName(uint8_t control)
{
    switch (control) {
    case kVpcdPowerOff: return "power off";
    case kVpcdPowerOn: return "power on";
    case kVpcdReset: return "reset";
    case kVpcdGetAtr: return "get ATR";
    default: break;
    }
    char buf[16];
    // Byte 0x03, for example, gives "control 03".
    std::snprintf(buf, sizeof(buf), "control %.2X", control);
    return buf;
}

} // namespace emu
