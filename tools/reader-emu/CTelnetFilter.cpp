/*
 * Filters the byte stream between a Telnet client and the emulated converter. Feed walks the
 * stream byte by byte through a small state machine whose state survives between calls, so a
 * command split across two reads is still parsed. Plain bytes and doubled 0xFF pass through as
 * data. A two-byte negotiation verb skips its option byte, and other commands vanish.
 * Subnegotiations are collected and decoded at IAC SE, and only a COM-PORT SET-BAUDRATE yields a
 * rate. Escape and BaudReply build the opposite direction.
 */
#include "CTelnetFilter.h"

namespace emu {

namespace {

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kSe = 0xF0;
constexpr uint8_t kWill = 0xFB;
constexpr uint8_t kDont = 0xFE;
constexpr uint8_t kComPort = 0x2C;
constexpr uint8_t kSetBaud = 0x01;
constexpr uint8_t kServerOffset = 100;
// A subnegotiation longer than this keeps only its first bytes, so it can never decode as a baud
// request.
constexpr std::size_t kMaxSub = 64;

// Writes the rate as four big-endian bytes, doubling any 0xFF: 9600 gives 00 00 25 80.
void PutBaud(std::vector<uint8_t>& out, unsigned baud)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(baud >> shift);
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
}

} // namespace

void CTelnetFilter::_EndSub(std::vector<unsigned>& bauds)
{
    // Only COM-PORT SET-BAUDRATE with exactly four value bytes counts. 2C 01 00 00 25 80 yields
    // 9600; anything else is dropped.
    if (m_Sub.size() == 6 && m_Sub[0] == kComPort && m_Sub[1] == kSetBaud)
        bauds.push_back(static_cast<unsigned>(m_Sub[2]) << 24 | static_cast<unsigned>(m_Sub[3]) << 16 |
                        static_cast<unsigned>(m_Sub[4]) << 8 | m_Sub[5]);
    m_Sub.clear();
}

void CTelnetFilter::Feed(const uint8_t* in, std::size_t len, std::vector<uint8_t>& data, std::vector<unsigned>& bauds)
{
    for (std::size_t i = 0; i < len; ++i) {
        const uint8_t b = in[i];
        switch (m_State) {
        case State::Data:
            if (b == kIac)
                m_State = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac:
            if (b == kIac) {
                data.push_back(kIac);
                m_State = State::Data;
            } else if (b == kSb) {
                m_Sub.clear();
                m_State = State::Sub;
            } else if (b >= kWill && b <= kDont) {
                m_State = State::Option;
            } else {
                m_State = State::Data;
            }
            break;
        case State::Option: m_State = State::Data; break;
        case State::Sub:
            if (b == kIac)
                m_State = State::SubIac;
            else if (m_Sub.size() < kMaxSub)
                m_Sub.push_back(b);
            break;
        case State::SubIac:
            if (b == kSe) {
                _EndSub(bauds);
                m_State = State::Data;
            } else {
                // Inside a subnegotiation, IAC IAC stands for a literal 0xFF. IAC followed by any
                // other byte except SE is dropped, and collection goes on.
                if (b == kIac && m_Sub.size() < kMaxSub)
                    m_Sub.push_back(kIac);
                m_State = State::Sub;
            }
            break;
        }
    }
}

std::vector<uint8_t> CTelnetFilter::Escape(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == kIac)
            out.push_back(kIac);
    }
    return out;
}

std::vector<uint8_t> CTelnetFilter::BaudReply(unsigned baud)
{
    // The server's reply uses the sub-command number plus 100, so SET-BAUDRATE 1 is confirmed as
    // 101.
    std::vector<uint8_t> out{kIac, kSb, kComPort, static_cast<uint8_t>(kSetBaud + kServerOffset)};
    PutBaud(out, baud);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

} // namespace emu
