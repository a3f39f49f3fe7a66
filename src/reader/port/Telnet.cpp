/*
 * Builds outgoing Telnet bytes: data with IAC doubled, and the COM-PORT-OPTION SET-BAUDRATE
 * subnegotiation.
 */
#include "Telnet.h"

void Telnet_AppendEscaped(unsigned char const* data, std::size_t len, std::vector<unsigned char>& out)
{
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(data[i]);
        if (data[i] == kTelnetIac)
            out.push_back(kTelnetIac);
    }
}

void Telnet_AppendSetBaudrate(unsigned int baud, std::vector<unsigned char>& out)
{
    const unsigned char head[] = {kTelnetIac, kTelnetSb, kTelnetComPortOption, kTelnetSetBaudrate};
    out.insert(out.end(), head, head + sizeof(head));
    // The rate goes most significant byte first and is escaped like data: 9600 gives 00 00 25 80,
    // and 255 gives 00 00 00 FF FF.
    const unsigned char value[] = {static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                                   static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)};
    Telnet_AppendEscaped(value, sizeof(value), out);
    out.push_back(kTelnetIac);
    out.push_back(kTelnetSe);
}
