// Any datagram as a converter's answer to the probe.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reader/protocol/UdpCvtInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the scan hands it over: the bytes up to the first NUL, in a buffer of exactly their size
    // plus the terminator, so ASan sees any read past the end.
    const std::size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + length);
    text.push_back('\0');

    ConverterModel model = CM_NONE;
    int serial = 0, lock = 0;
    unsigned int version = 0;
    uint16_t port1 = 0, port2 = 0;
    Glib::ustring conn1, conn2;
    const bool ok = ParseUdpCvtInfo(text.data(), model, serial, version, port1, port2, conn1, conn2, lock);
    // What the scan relies on: addresses are valid UTF-8 for the list, and a rejected answer names
    // no line.
    if (!conn1.validate() || !conn2.validate())
        __builtin_trap();
    if (!ok && (port1 != 0 || port2 != 0 || !conn1.empty() || !conn2.empty()))
        __builtin_trap();
    return 0;
}
