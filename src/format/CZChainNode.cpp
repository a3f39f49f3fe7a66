#include "format/CZChainNode.h"

#include <utility>

CZChainNode::CZChainNode(std::unique_ptr<CZParseNode> first, std::vector<SLink> links)
    : m_pFirst(std::move(first)), m_Links(std::move(links))
{
}

int64_t CZChainNode::GetValue(const uint8_t* x, std::size_t size) const
{
    int64_t value = m_pFirst->GetValue(x, size);
    for (const SLink& link : m_Links) {
        // As for (a && b) && c: once the left side decides, the operand on the right is not
        // evaluated, so a set() there does not happen.
        if (link.op == OP_LAND)
            value = value != 0 && link.operand->GetValue(x, size) != 0 ? 1 : 0;
        else if (link.op == OP_LOR)
            value = value != 0 || link.operand->GetValue(x, size) != 0 ? 1 : 0;
        else
            value = CZOperatorNode::Apply(link.op, value, link.operand->GetValue(x, size));
    }
    return value;
}
