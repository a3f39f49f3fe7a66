// libFuzzer target over the whole formatting path with arbitrary identifiers, parameters and patterns.
// Input layout: one byte of identifier length, the identifier bytes, then the parameter text and the
// pattern separated by the first NUL byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/CardTypes.h"
#include "format/CCompiledFormat.h"
#include "format/CFormatKeyException.h"
#include "format/CZParser.h"
#include "format/FormatKey.h"

namespace {

// A key, or the kind and position of the error, for comparing two ways of formatting.
template <typename Run>
std::string _Outcome(Run run)
{
    try {
        return "k" + run();
    } catch (const CZParserException& e) {
        return "z" + std::to_string(e.GetKind()) + "@" + std::to_string(e.GetPosition()) + e.GetToken();
    } catch (const CFormatKeyException& e) {
        return "f" + std::to_string(e.GetKind()) + "@" + std::to_string(e.GetPosition());
    }
}

// One compiled form used for the identifier, for a second one made from it, and for the first again
// must give what a fresh FormatKey gives for each: nothing of one card may reach the next.
void _CheckCompiledReuse(const std::string& pattern, const std::string& params, const CardUID& uid)
{
    CardUID other;
    other.length = static_cast<int8_t>(uid.length / 2);
    for (int i = 0; i < other.length; ++i)
        other.bytes[i] = static_cast<uint8_t>(~uid.bytes[uid.length - 1 - i]);
    std::unique_ptr<CCompiledFormat> compiled;
    const std::string compiling = _Outcome([&] {
        compiled = std::make_unique<CCompiledFormat>(pattern, params);
        return std::string();
    });
    std::string kept;
    const CardUID* const cards[] = {&uid, &other, &uid};
    for (const CardUID* card : cards) {
        const std::string fresh = _Outcome([&] { return FormatKey(pattern, params, *card); });
        std::string reused = compiling;
        if (compiled)
            reused = _Outcome([&] {
                compiled->Format(*card, kept);
                return kept;
            });
        if (reused != fresh)
            __builtin_trap();
    }
}

} // namespace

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

    _CheckCompiledReuse(pattern, params, uid);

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
