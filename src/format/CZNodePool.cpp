#include "format/CZNodePool.h"

#include <array>
#include <new>

// Under AddressSanitizer every node goes to the heap, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KEYSLATE_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYSLATE_NODE_POOL 0
#endif
#endif
#ifndef KEYSLATE_NODE_POOL
#define KEYSLATE_NODE_POOL 1
#endif

namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kClasses = 4; // blocks of 16, 32, 48 and 64 bytes
// Enough for the largest preset many times over; a bigger tree's surplus goes back to the heap.
constexpr std::size_t kMaxKept = 4096;

struct SFreeBlock {
    SFreeBlock* next;
};

class CFreeLists {
public:
    CFreeLists() { s_bAlive = true; }
    ~CFreeLists()
    {
        s_bAlive = false;
        for (std::size_t c = 0; c < kClasses; ++c) {
            while (m_pHeads[c] != nullptr) {
                SFreeBlock* block = m_pHeads[c];
                m_pHeads[c] = block->next;
                ::operator delete(block);
            }
        }
    }

    void* Pop(std::size_t c)
    {
        SFreeBlock* block = m_pHeads[c];
        if (block == nullptr)
            return ::operator new((c + 1) * kGrain);
        m_pHeads[c] = block->next;
        --m_nCounts[c];
        return block;
    }

    void Push(void* memory, std::size_t c) noexcept
    {
        if (m_nCounts[c] >= kMaxKept) {
            ::operator delete(memory);
            return;
        }
        auto* block = static_cast<SFreeBlock*>(memory);
        block->next = m_pHeads[c];
        m_pHeads[c] = block;
        ++m_nCounts[c];
    }

    // Nodes that outlive this thread's lists (a parser destroyed during exit) go straight to the heap.
    static thread_local bool s_bAlive;

private:
    std::array<SFreeBlock*, kClasses> m_pHeads{};
    std::array<std::size_t, kClasses> m_nCounts{};
};

thread_local bool CFreeLists::s_bAlive = false;
thread_local CFreeLists s_Lists;

std::size_t _Class(std::size_t size)
{
    return (size + kGrain - 1) / kGrain - 1;
}

} // namespace

void* CZNodePool::Allocate(std::size_t size)
{
    const std::size_t c = _Class(size);
    if (!KEYSLATE_NODE_POOL || size == 0 || c >= kClasses)
        return ::operator new(size);
    return s_Lists.Pop(c);
}

void CZNodePool::Release(void* block, std::size_t size) noexcept
{
    const std::size_t c = _Class(size);
    if (!KEYSLATE_NODE_POOL || size == 0 || c >= kClasses) {
        ::operator delete(block);
        return;
    }
    if (!CFreeLists::s_bAlive) {
        ::operator delete(block);
        return;
    }
    s_Lists.Push(block, c);
}
