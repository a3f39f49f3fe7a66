// Any converter stream in any split; escaped data must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/port/CTelnetFilter.h"
#include "reader/port/Telnet.h"

// Filters the raw input split once, then escapes it and filters that; any broken rule traps so the
// fuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the cut in 0..size, so both an empty first and an empty second half are
    // reached.
    const std::size_t cut = data[0] % (size + 1);

    CTelnetFilter raw;
    std::vector<unsigned char> out;
    const std::size_t a = raw.Filter(data, cut, out);
    const std::size_t b = raw.Filter(data + cut, size - cut, out);
    // Filtering can only shrink the stream, and the two returned counts must add up to what was
    // appended.
    if (a + b != out.size() || out.size() > size)
        __builtin_trap();

    std::vector<unsigned char> wire;
    Telnet_AppendEscaped(data, size, wire);
    CTelnetFilter escaped;
    std::vector<unsigned char> back;
    // The wire can be longer than the input, so the cut is reduced again to fall within 0..wire
    // size.
    const std::size_t split = cut % (wire.size() + 1);
    escaped.Filter(wire.data(), split, back);
    escaped.Filter(wire.data() + split, wire.size() - split, back);
    if (back != std::vector<unsigned char>(data, data + size))
        __builtin_trap();
    return 0;
}
