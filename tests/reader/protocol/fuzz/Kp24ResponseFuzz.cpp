// Any bytes as a response; and any request must decode back to what was encoded.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "reader/protocol/Kp24Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned char cmd = 0;
    bool ok = false;
    std::vector<unsigned char> reply;
    Kp24_DecodeResponse(data, size, &cmd, &ok, &reply);

    // A request is command, data and checksum: with the result byte 0xAA first it reads as a response.
    std::vector<unsigned char> payload{kKp24Ok};
    payload.insert(payload.end(), data, data + size);
    std::vector<unsigned char> frame;
    Kp24_EncodeRequest(KP24_READ_CARD, payload.data(), payload.size(), &frame);
    if (!Kp24_DecodeResponse(frame.data(), frame.size(), &cmd, &ok, &reply) || cmd != KP24_READ_CARD || !ok ||
        reply.size() != size || (size > 0 && !std::equal(reply.begin(), reply.end(), data)))
        __builtin_trap();
    return 0;
}
