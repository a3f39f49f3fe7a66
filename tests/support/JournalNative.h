#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

/// One entry of the systemd journal's native protocol, as a program sends it to the journal's
/// socket: NAME=value lines, or NAME, a newline, the value's length as 64-bit little endian, the
/// value and a newline. Read back by the tests from a socket of their own.
inline std::map<std::string, std::string> ParseJournalNative(const std::string& datagram)
{
    std::map<std::string, std::string> entry;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t end = datagram.find('\n', at);
        if (end == std::string::npos)
            break;
        const std::string line = datagram.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            entry[line.substr(0, equals)] = line.substr(equals + 1);
            at = end + 1;
            continue;
        }
        uint64_t size = 0;
        if (end + 1 + sizeof(size) > datagram.size())
            break;
        std::memcpy(&size, datagram.data() + end + 1, sizeof(size));
        entry[line] = datagram.substr(end + 1 + sizeof(size), size);
        at = end + 1 + sizeof(size) + size + 1;
    }
    return entry;
}
