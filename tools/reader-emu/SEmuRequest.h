#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

/// One entry of the emulator's log: a request it received, decoded, or a remark of its own.
struct SEmuRequest {
    enum class Kind {
        Text,   ///< a text-protocol request: "i", a line such as "r" or "tFMT..."
        Mifare, ///< a Mifare frame: seq, cmd, data
        Kp24,   ///< a Kp24 frame: cmd, data
        Telnet, ///< an RFC 2217 SET-BAUDRATE: the rate in `value`
        Vpcd,   ///< a vpcd control to the card behind a PC/SC reader: the byte in `cmd`
        Apdu,   ///< an APDU to the card behind a PC/SC reader: all of it in `data`
        Note,   ///< the emulator's own remark (ignored bytes, bad frames, faults applied)
    };

    Kind kind = Kind::Note;
    std::string text;
    uint8_t seq = 0;
    uint8_t cmd = 0;
    std::vector<uint8_t> data;
    unsigned value = 0;

    /// One line for the log, e.g. `mif seq=01 cmd=2F data=00 08`, `text "r"` or `apdu FF CA 00 00 00`.
    std::string Describe() const;
};

} // namespace emu
