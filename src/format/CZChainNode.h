#pragma once

#include <memory>
#include <vector>

#include "format/CZOperatorNode.h"

/// Operators of one binding level applied from the left, `a - b + c - d`, kept side by side: a
/// generated format may add thousands of bytes, and nesting them as binary nodes would make the
/// tree as deep as the text is long.
class CZChainNode : public CZParseNode {
public:
    struct SLink {
        OP_TYPE op;
        std::unique_ptr<CZParseNode> operand;
    };

    CZChainNode(std::unique_ptr<CZParseNode> first, std::vector<SLink> links);
    int64_t GetValue(const uint8_t* x, std::size_t size) const override;

private:
    std::unique_ptr<CZParseNode> m_pFirst;
    std::vector<SLink> m_Links;
};
