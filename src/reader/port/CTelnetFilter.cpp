/*
 * Removes Telnet commands from a received stream with two flags that persist between calls. IAC
 * arms the next byte: IAC IAC yields one data byte 0xFF, IAC SB drops everything up to IAC SE, and
 * any other byte after IAC is dropped alone. Example: 41 FF FF 42 appends 41 FF 42 and returns 3.
 */
#include "CTelnetFilter.h"

#include "Telnet.h"

void CTelnetFilter::Reset()
{
    m_bIacSeen = false;
    m_bInSubnegotiation = false;
}

std::size_t CTelnetFilter::Filter(unsigned char const* in, std::size_t n, std::vector<unsigned char>& out)
{
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = in[i];
        if (!m_bIacSeen) {
            if (b == kTelnetIac)
                m_bIacSeen = true;
            else if (!m_bInSubnegotiation)
                out.push_back(b);
            continue;
        }
        m_bIacSeen = false;
        if (m_bInSubnegotiation) {
            if (b == kTelnetSe)
                m_bInSubnegotiation = false;
        } else if (b == kTelnetIac) {
            out.push_back(b);
        } else if (b == kTelnetSb) {
            m_bInSubnegotiation = true;
        }
        // Any other command byte is dropped alone; an option byte after it passes as data.
    }
    return out.size() - before;
}
