#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

/// Faults the reader shows on demand, each for a counted number of the messages it sends.
class CEmuFaults {
public:
    /// Applies one fault command ("drop 2", "delay 800 1", "silent on", "clear", ...).
    /// Returns false when `name` is not a fault; throws std::invalid_argument on bad values.
    bool Set(const std::string& name, const std::vector<std::string>& args);

    bool Silent() const { return m_Silent; }
    bool TakeDrop() { return _Take(m_Drop); }
    bool TakeCorrupt() { return _Take(m_Corrupt); }
    bool TakeSplit() { return _Take(m_Split); }
    /// True when a Mifare frame of command `cmd` is to be lost on its way in ("ignore CMD [N]"),
    /// so that the program's next attempt sends the same frame again.
    bool TakeIgnore(uint8_t cmd) { return cmd == m_IgnoreCmd && _Take(m_Ignore); }
    /// True when the answer to a Mifare frame of command `cmd` is to keep only its first data
    /// byte, its status still OK ("cut CMD [N]"): a reader that answers a memory read short.
    bool TakeCut(uint8_t cmd) { return cmd == m_CutCmd && _Take(m_Cut); }
    /// The extra delay in ms for the next message (0 when none is asked for).
    unsigned TakeDelay() { return _Take(m_Delay) ? m_DelayMs : 0; }
    /// Bytes to append to the next message (empty when none).
    std::vector<uint8_t> TakeGarbage() { return _Take(m_Garbage) ? m_GarbageBytes : std::vector<uint8_t>(); }
    /// A card behind a PC/SC reader: the status word to answer the next APDU with instead.
    std::optional<uint16_t> TakeStatusWord()
    {
        return _Take(m_Sw) ? std::optional<uint16_t>(m_SwValue) : std::nullopt;
    }
    /// A card behind a PC/SC reader: answer the next APDU with one byte and no status word.
    bool TakeShort() { return _Take(m_Short); }
    /// A card behind a PC/SC reader: leave the field when the next APDU arrives.
    bool TakePull() { return _Take(m_Pull); }
    /// Whether `name` is one of the faults only a card behind a PC/SC reader shows.
    static bool IsPcscFault(const std::string& name) { return name == "sw" || name == "short" || name == "pull"; }
    std::string Describe() const;

private:
    static bool _Take(int& count);

    int m_Drop = 0;
    int m_Corrupt = 0;
    int m_Split = 0;
    int m_Ignore = 0;
    uint8_t m_IgnoreCmd = 0;
    int m_Cut = 0;
    uint8_t m_CutCmd = 0;
    int m_Delay = 0;
    unsigned m_DelayMs = 0;
    int m_Garbage = 0;
    std::vector<uint8_t> m_GarbageBytes;
    int m_Sw = 0;
    uint16_t m_SwValue = 0;
    int m_Short = 0;
    int m_Pull = 0;
    bool m_Silent = false;
};

} // namespace emu
