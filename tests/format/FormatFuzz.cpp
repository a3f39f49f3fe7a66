// libFuzzer target over the whole formatting path with arbitrary identifiers, parameters and patterns.
// Input layout: one byte of identifier length, the identifier bytes, then the parameter text and the
// pattern separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CardTypes.h"
#include "format/CFormatKeyException.h"
#include "format/CZParser.h"
#include "format/FormatKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    CardUID uid;
    std::size_t length = data[0] % (CardUID::kMaxLength + 1);
    if (length > size - 1)
        length = size - 1;
    uid.length = static_cast<int8_t>(length);
    for (std::size_t i = 0; i < length; ++i)
        uid.bytes[i] = data[1 + i];

    const std::string rest(reinterpret_cast<const char*>(data + 1 + length), size - 1 - length);
    const std::size_t split = rest.find('\0');
    const std::string params = rest.substr(0, split);
    const std::string pattern = split == std::string::npos ? "%d %u %x %o" : rest.substr(split + 1);

    try {
        (void)FormatKey(pattern, params, uid);
    } catch (const CZParserException& e) {
        if (e.GetPosition() < 0 || static_cast<std::size_t>(e.GetPosition()) > params.size())
            __builtin_trap();
    } catch (const CFormatKeyException& e) {
        if (e.GetPosition() < 0 || static_cast<std::size_t>(e.GetPosition()) > pattern.size())
            __builtin_trap();
    }

    // The tree-by-tree interface must agree with Evaluate, and removing trees must stay in bounds.
    CZParser parser;
    parser.SetX(uid.bytes, length);
    try {
        parser.Compile(params);
    } catch (const CZParserException&) {
        return 0;
    }
    const std::vector<int64_t> values = parser.Evaluate();
    if (values.size() != parser.GetTreeCount())
        __builtin_trap();
    if (!values.empty()) {
        parser.DelTree(0);
        parser.DelTree(values.size() + 3);
        if (parser.GetTreeCount() != values.size() - 1)
            __builtin_trap();
        if (parser.GetTreeCount() > 0)
            (void)parser.CalcTree(parser.GetTreeCount() - 1);
    }
    return 0;
}
