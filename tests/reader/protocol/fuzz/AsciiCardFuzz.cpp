// Any text as a card line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/protocol/AsciiCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The parser takes a writable C string, so the text is cut at its first NUL and copied
    // together with its terminator.
    std::vector<char> line(text.c_str(), text.c_str() + std::char_traits<char>::length(text.c_str()) + 1);
    CardType type = CT_NONE;
    CardUID uid;
    const EAsciiCard result = Ascii_ParseCardInfo(line.data(), type, uid);
    const bool ok = result != EAsciiCard::NotACard;
    // Traps unless the uid length is within range, a type is set exactly when the line is a card,
    // and a bad number leaves the uid empty.
    if (uid.length < 0 || uid.length > CardUID::kMaxLength || ok != (type != CT_NONE) || type >= kCardTypeCount ||
        (result == EAsciiCard::BadNumber && uid.length != 0))
        __builtin_trap();
    return 0;
}
