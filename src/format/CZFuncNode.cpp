/*
 * Evaluates one built-in function of the parameter language by computing its argument subtrees
 * against the card bytes `x` and dispatching on m_nFn. set and get read and write registers of the
 * parser that made the node, so arguments are evaluated left to right where that matters. Too few
 * arguments, or a count outside its range, gives 0 instead of an error.
 */
#include "format/CZFuncNode.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "core/CardTypes.h"
#include "format/CZParser.h"
#include "format/Wiegand.h"

// The results of log10 near 10^18 depend on a 64-bit mantissa; another long double would change keys.
static_assert(std::numeric_limits<long double>::digits == 64, "log10 needs x87 extended precision");

CZFuncNode::CZFuncNode(FN_TYPE fn, std::vector<std::unique_ptr<CZParseNode>> args, CZParser* parser)
    : m_nFn(fn), m_Args(std::move(args)), m_pParser(parser)
{
}

int64_t CZFuncNode::_Arg(std::size_t index, const uint8_t* x, std::size_t size) const
{
    return m_Args[index]->GetValue(x, size);
}

namespace {

// Counts are 32-bit in the language: only the low half of the value decides.
int32_t _Count(int64_t value)
{
    // For example 0x100000003 counts as 3 and 0xFFFFFFFF as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

uint64_t _LowBytesMask(int n)
{
    // n = 2 gives 0xFFFF; from 8 on, all 64 bits.
    return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

// Mirrors the low n bytes as one field of 8n bits and keeps the higher bits: n = 1 turns 0x0101
// into 0x0180.
uint64_t _ReverseLowBytes(uint64_t value, int n)
{
    uint64_t mirrored = 0;
    for (int i = 0; i < 8 * n; ++i)
        if ((value >> i) & 1)
            mirrored |= uint64_t{1} << (8 * n - 1 - i);
    return (value & ~_LowBytesMask(n)) | mirrored;
}

} // namespace

int64_t CZFuncNode::_Log10(const uint8_t* x, std::size_t size) const
{
    const int64_t v = _Arg(0, x, size);
    // Neither 0 nor a negative value has a real logarithm, so they give -1 and the lowest int64.
    if (v == 0)
        return -1;
    if (v < 0)
        return std::numeric_limits<int64_t>::min();
    // v is at least 1 here, so the cast's truncation is the floor of the logarithm.
    return static_cast<int64_t>(std::log10(static_cast<long double>(v)));
}

int64_t CZFuncNode::_ByteListFunction(const uint8_t* x, std::size_t size) const
{
    // FN_DS takes the byte count as argument 0; FN_W and FN_W2 take a bit count there and the byte
    // count at 1, so their bytes start one argument later.
    const std::size_t first = m_nFn == FN_DS ? 1 : 2;
    if (m_Args.size() < first + 1)
        return 0;
    int32_t bits = 0;
    if (m_nFn != FN_DS) {
        bits = _Count(_Arg(0, x, size));
    }
    const int32_t n = _Count(_Arg(first - 1, x, size));
    if (n < 1 || n > 7 || (m_nFn != FN_DS && (bits < 1 || bits > 64)))
        return 0;

    // Formats pass a handful of bytes; only a long argument list needs the heap.
    const std::size_t count = (m_Args.size() - first) * static_cast<std::size_t>(n);
    uint8_t local[64];
    std::vector<uint8_t> heap;
    uint8_t* list = local;
    if (count > sizeof(local)) {
        heap.resize(count);
        list = heap.data();
    }
    std::size_t filled = 0;
    for (std::size_t i = first; i < m_Args.size(); ++i) {
        const auto value = static_cast<uint64_t>(_Arg(i, x, size));
        for (int b = 0; b < n; ++b)
            list[filled++] = static_cast<uint8_t>(value >> (8 * b));
    }
    if (m_nFn == FN_DS)
        return GetDallasCS(list, filled);
    return static_cast<int64_t>(EncodeWiegand(bits, list, filled, m_nFn == FN_W2));
}

int64_t CZFuncNode::GetValue(const uint8_t* x, std::size_t size) const
{
    switch (m_nFn) {
    case FN_LOG10:
        return m_Args.empty() ? 0 : _Log10(x, size);
    case FN_RBIT:
    case FN_CBIT: {
        if (m_Args.size() < 2)
            return 0;
        const int32_t n = _Count(_Arg(0, x, size));
        if (n < 1 || n > 8)
            return 0;
        const auto v = static_cast<uint64_t>(_Arg(1, x, size));
        if (m_nFn == FN_CBIT)
            return std::popcount(v & _LowBytesMask(n));
        return static_cast<int64_t>(_ReverseLowBytes(v, n));
    }
    case FN_SET: {
        if (m_Args.size() < 2)
            return 0;
        const int32_t key = _Count(_Arg(0, x, size));
        const int64_t v = _Arg(1, x, size);
        // Returning the stored value lets set() sit inside a larger expression and be read back
        // later with get().
        m_pParser->SetRegister(key, v);
        return v;
    }
    case FN_GET:
        return m_Args.empty() ? 0 : m_pParser->GetRegister(_Count(_Arg(0, x, size)));
    case FN_DS:
    case FN_W:
    case FN_W2:
        return _ByteListFunction(x, size);
    case FN_X: {
        if (m_Args.empty())
            return 0;
        const int64_t i = _Arg(0, x, size);
        // An index outside the card's bytes gives 0 instead of reading past them.
        return i >= 0 && static_cast<uint64_t>(i) < size ? x[i] : 0;
    }
    default:
        // Selectors are CZSelectorNode; the parser never makes a function node of their kind.
        return 0;
    }
}
