// Reader bytes in any split: the stream search must only ever hand the decoder whole buffered frames.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/protocol/MifFrame.h"

// The first byte is the expected sequence number and the second sets the split, so any stream is
// tried in several chunkings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned char seq = data[0];
    // Chunk sizes run from 1 to 16, e.g. a second byte of 35 gives 35 % 16 + 1 = 4.
    const std::size_t chunk = data[1] % 16 + 1;
    data += 2;
    size -= 2;

    std::vector<unsigned char> in, reply;
    unsigned char gotSeq = 0, status = 0;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = size - at < chunk ? size - at : chunk;
        in.insert(in.end(), data + at, data + at + n);
        std::size_t len = 0;
        if (!Mif_FindResponse(in, seq, &len))
            continue;
        // A found frame must fit in what is buffered and start with the start byte and the
        // sequence number asked for.
        if (len > in.size() || in.empty() || in[0] != kMifStart || in[1] != seq)
            __builtin_trap();
        // A decoded frame must carry the same sequence number, and its reply must be the frame
        // length less the fixed overhead.
        if (Mif_DecodeResponse(in.data(), static_cast<int>(len), &gotSeq, &status, &reply) &&
            (gotSeq != seq || reply.size() + kMifResponseOverhead != len))
            __builtin_trap();
        in.clear();
    }

    // After the stream, the whole input is decoded at once, and its first three bytes go to the
    // card-type mapping, the second and third combined low byte first (0x44, 0x03 gives 0x0344).
    Mif_DecodeResponse(data, static_cast<int>(size), &gotSeq, &status, &reply);
    if (size >= 3) {
        MfPlusSL sl;
        unsigned int memSize;
        MifAtqSakToCardType(data[0], static_cast<unsigned short>(data[1] | data[2] << 8), &sl, &memSize);
    }
    return 0;
}
