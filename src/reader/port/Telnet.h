#pragma once

#include <cstddef>
#include <vector>

inline constexpr unsigned char kTelnetIac = 0xFF;
inline constexpr unsigned char kTelnetSb = 0xFA;
inline constexpr unsigned char kTelnetSe = 0xF0;
/// RFC 2217 COM-PORT-OPTION and its SET-BAUDRATE sub-command.
inline constexpr unsigned char kTelnetComPortOption = 0x2C;
inline constexpr unsigned char kTelnetSetBaudrate = 0x01;

/// Appends `data` for an NVT stream: every IAC byte doubled.
void Telnet_AppendEscaped(unsigned char const* data, std::size_t len, std::vector<unsigned char>& out);
/// Appends the RFC 2217 SET-BAUDRATE subnegotiation for `baud`.
void Telnet_AppendSetBaudrate(unsigned int baud, std::vector<unsigned char>& out);
