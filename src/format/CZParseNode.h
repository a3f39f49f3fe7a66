#pragma once

#include <cstddef>
#include <cstdint>

#include "format/CZNodePool.h"

/// One node of a compiled expression tree; a node owns its children.
class CZParseNode {
public:
    virtual ~CZParseNode() = default;

    static void* operator new(std::size_t size) { return CZNodePool::Allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept { CZNodePool::Release(block, size); }
    /// The node's value over the X data (the card number's bytes, least significant first).
    virtual int64_t GetValue(const uint8_t* x, std::size_t size) const = 0;
};
