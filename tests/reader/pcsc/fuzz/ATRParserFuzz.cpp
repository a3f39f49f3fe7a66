// Any bytes as the ATR a reader hands over, and as a card name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reader/pcsc/CATRParser.h"

// Checks CATRParser invariants on arbitrary bytes; any broken invariant traps, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A buffer of exactly the input's size, so ASan sees any read past the ATR.
    const std::vector<unsigned char> atr(data, data + size);
    CATRParser parser;
    const bool loaded = parser.Load(atr.data(), atr.size());
    if (loaded) {
        // A successful load implies a length of 2 to kMaxAtrLength, TS and T0 equal to the first
        // two bytes, and a historical count equal to T0's low nibble, e.g. T0 0x81 gives 1.
        if (size < 2 || size > CATRParser::kMaxAtrLength)
            __builtin_trap();
        if (parser.GetField(ATR_TS) != atr[0] || parser.GetField(ATR_T0) != atr[1])
            __builtin_trap();
        if (parser.GetHistoricalCount() != (atr[1] & 0x0Fu))
            __builtin_trap();
    } else if (parser.GetHistoricalCount() != 0 || parser.HasField(ATR_TS)) {
        __builtin_trap();
    }

    MfPlusSL sl = MP_SL_NONE;
    MfPlusType plusType = MP_TYPE_NONE;
    unsigned int memorySize = 0;
    const CardType type = parser.GetKeyType(&sl, &plusType, &memorySize);
    // The result must be the Ultralight default with every output empty, or match a row of
    // kCardNames.
    bool known = type == CT_MF_ULTRALIGHT && sl == MP_SL_NONE && plusType == MP_TYPE_NONE && memorySize == 0;
    for (const auto& row : CATRParser::kCardNames)
        known = known || (row.type == type && row.plusSL == sl && row.plusType == plusType && row.memorySize == memorySize);
    if (!known)
        __builtin_trap();

    // A name hit must match the whole input byte for byte, with equal length.
    const int row = CATRParser::FindCardInfoByName(atr.data(), atr.size());
    if (row >= 0) {
        const auto& found = CATRParser::kCardNames[static_cast<std::size_t>(row)];
        if (found.length != size || std::memcmp(found.name, atr.data(), size) != 0)
            __builtin_trap();
    }
    return 0;
}
