// Any text as an info answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/protocol/RdInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> in(data, data + size);
    Rd_CheckGetInfoResp(in);

    // Exactly the bytes up to the first NUL, in a buffer of their own size, so ASan sees any over-read.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<char> line(text.c_str(), text.c_str() + std::char_traits<char>::length(text.c_str()) + 1);
    ReaderModel model = RM_NONE;
    int serial = 0;
    unsigned int version = 0;
    long buildTime = 0;
    Rd_ParseInfo(line.data(), model, serial, version, buildTime);
    return 0;
}
