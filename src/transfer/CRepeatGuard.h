#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "core/CardTypes.h"

/// The cards transferred lately, each with the time of the read that was transferred, so that a
/// card left on the reader or placed twice by mistake is not transferred twice.
class CRepeatGuard {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    /// Cards remembered; beyond them the card remembered longest is forgotten.
    static constexpr std::size_t kMaxCards = 32;

    /// The same card: the same type and identifier. What was read from card memory does not
    /// count (it may differ between reads of one card), and a record without an identifier is
    /// no card at all.
    static bool SameCard(const CardInfo& a, const CardInfo& b);

    /// Remembers that `card`, read at `readAt`, was transferred.
    void Transferred(const CardInfo& card, TimePoint readAt);
    /// True when `card` was transferred from a read less than `window` before `now`.
    bool Recent(const CardInfo& card, TimePoint now, std::chrono::seconds window) const;

private:
    struct SCard {
        CardInfo id; ///< the type and identifier only
        TimePoint readAt;
    };
    std::deque<SCard> m_Cards; ///< the card remembered longest first
};
