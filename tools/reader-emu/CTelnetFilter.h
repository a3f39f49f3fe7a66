#pragma once

#include <cstdint>
#include <vector>

namespace emu {

/// The converter's side of the Telnet stream: strips commands from what the program sends,
/// picks out RFC 2217 SET-BAUDRATE, and escapes what the reader sends.
class CTelnetFilter {
public:
    /// Appends the data bytes of `in` to `data` and every requested line rate to `bauds`.
    void Feed(const uint8_t* in, std::size_t len, std::vector<uint8_t>& data, std::vector<unsigned>& bauds);
    void Reset() { *this = CTelnetFilter(); }

    /// 0xFF doubled.
    static std::vector<uint8_t> Escape(const std::vector<uint8_t>& data);
    /// The converter's confirmation of a SET-BAUDRATE (sub-command 101).
    static std::vector<uint8_t> BaudReply(unsigned baud);

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void _EndSub(std::vector<unsigned>& bauds);

    State m_State = State::Data;
    std::vector<uint8_t> m_Sub;
};

} // namespace emu
