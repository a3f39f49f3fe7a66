#pragma once

#include "format/CZParseNode.h"

/// A constant: a number of the text or one digit of a byte selector.
class CZValueNode : public CZParseNode {
public:
    explicit CZValueNode(int64_t value) : m_nValue(value) {}
    int64_t GetValue(const uint8_t* x, std::size_t size) const override;

private:
    int64_t m_nValue;
};
