#include "format/CZOperatorNode.h"

#include <limits>
#include <utility>

CZOperatorNode::CZOperatorNode(OP_TYPE op, std::unique_ptr<CZParseNode> left, std::unique_ptr<CZParseNode> right)
    : m_nOp(op), m_pLeft(std::move(left)), m_pRight(std::move(right))
{
}

namespace {

// Two's-complement wrapping without signed overflow: the arithmetic is done on the unsigned pattern.
int64_t _Wrap(uint64_t value)
{
    return static_cast<int64_t>(value);
}

// A division by zero has no value in the language; 0 keeps a key printable instead of ending the program.
// The most negative value divided by -1 wraps to itself, as its negation does.
int64_t _Divide(int64_t a, int64_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return _Wrap(0 - static_cast<uint64_t>(a));
    return a / b;
}

int64_t _Remainder(int64_t a, int64_t b)
{
    if (b == 0 || b == -1)
        return 0;
    return a % b;
}

} // namespace

int64_t CZOperatorNode::GetValue(const uint8_t* x, std::size_t size) const
{
    const int64_t a = m_pLeft->GetValue(x, size);
    switch (m_nOp) {
    case OP_NOT:
        return ~a;
    case OP_LNOT:
        return a == 0 ? 1 : 0;
    case OP_NEG:
        return _Wrap(0 - static_cast<uint64_t>(a));
    case OP_LAND:
        return a != 0 && m_pRight->GetValue(x, size) != 0 ? 1 : 0;
    case OP_LOR:
        return a != 0 || m_pRight->GetValue(x, size) != 0 ? 1 : 0;
    default:
        break;
    }
    return Apply(m_nOp, a, m_pRight->GetValue(x, size));
}

int64_t CZOperatorNode::Apply(OP_TYPE op, int64_t a, int64_t b)
{
    const uint64_t ua = static_cast<uint64_t>(a);
    const uint64_t ub = static_cast<uint64_t>(b);
    switch (op) {
    case OP_ADD:
        return _Wrap(ua + ub);
    case OP_SUB:
        return _Wrap(ua - ub);
    case OP_MUL:
        return _Wrap(ua * ub);
    case OP_DIV:
        return _Divide(a, b);
    case OP_MOD:
        return _Remainder(a, b);
    case OP_SHL:
        return _Wrap(ua << (ub & 63));
    case OP_SHR:
        return a >> (ub & 63);
    case OP_AND:
        return a & b;
    case OP_XOR:
        return a ^ b;
    case OP_OR:
        return a | b;
    default:
        return 0;
    }
}
