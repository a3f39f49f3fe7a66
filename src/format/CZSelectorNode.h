#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/CZFuncNode.h"

/// A byte or nibble selector (FN_SEL_B … FN_SEL_MH) with its digits, hex digits or SEL_DIGIT values,
/// least significant unit first. The digits live in the node: selectors are most of the nodes of a
/// format, and a kept format with a constant node per digit weighed twice as much.
class CZSelectorNode : public CZParseNode {
public:
    static constexpr std::size_t kMaxDigits = 16;

    /// Digits past kMaxDigits are dropped; the longest selector, mh, has sixteen.
    CZSelectorNode(FN_TYPE type, std::span<const int> digits);
    int64_t GetValue(const uint8_t* x, std::size_t size) const override;

private:
    FN_TYPE m_nType;
    uint8_t m_nCount = 0;
    uint8_t m_Digits[kMaxDigits] = {};
};
