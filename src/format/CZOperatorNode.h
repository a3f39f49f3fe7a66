#pragma once

#include <memory>

#include "format/CZParseNode.h"

enum OP_TYPE : int {
    OP_ADD = 0,
    OP_SUB = 1,
    OP_MUL = 2,
    OP_DIV = 3,
    OP_MOD = 4,
    OP_NOT = 5,
    OP_LNOT = 6,
    OP_NEG = 7,
    OP_SHL = 8,
    OP_SHR = 9,
    OP_AND = 10,
    OP_XOR = 11,
    OP_OR = 12,
    OP_LAND = 13,
    OP_LOR = 14,
};

/// A unary or binary operator; the right child is empty for the unary ones.
class CZOperatorNode : public CZParseNode {
public:
    CZOperatorNode(OP_TYPE op, std::unique_ptr<CZParseNode> left, std::unique_ptr<CZParseNode> right = nullptr);
    int64_t GetValue(const uint8_t* x, std::size_t size) const override;

    /// The value of a binary operator other than OP_LAND and OP_LOR, whose right side may go unevaluated.
    static int64_t Apply(OP_TYPE op, int64_t a, int64_t b);

private:
    OP_TYPE m_nOp;
    std::unique_ptr<CZParseNode> m_pLeft;
    std::unique_ptr<CZParseNode> m_pRight;
};
