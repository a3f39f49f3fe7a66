#pragma once

#include <cstddef>

/// Recycles the memory of expression nodes per thread. A key is compiled into a fresh tree every time
/// a card is read or a preview drawn, and the allocator was half of that work.
class CZNodePool {
public:
    static void* Allocate(std::size_t size);
    static void Release(void* block, std::size_t size) noexcept;
};
