/*
 * Returns the stored constant, ignoring the identifier bytes and their size.
 */
#include "format/CZValueNode.h"

int64_t CZValueNode::GetValue(const uint8_t*, std::size_t) const
{
    return m_nValue;
}
