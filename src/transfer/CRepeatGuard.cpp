/*
 * Keeps a short, bounded list of transferred cards with their read times. Transferred moves a card
 * to the newest end, and Recent checks whether any remembered entry for the same card falls inside
 * the window.
 */
#include "transfer/CRepeatGuard.h"

#include <algorithm>

bool CRepeatGuard::SameCard(const CardInfo& a, const CardInfo& b)
{
    return a.uid.length != 0 && a.type == b.type && a.uid == b.uid;
}

void CRepeatGuard::Transferred(const CardInfo& card, TimePoint readAt)
{
    if (card.uid.length == 0)
        return;
    const auto it =
        std::find_if(m_Cards.begin(), m_Cards.end(), [&](const SCard& c) { return SameCard(c.id, card); });
    if (it != m_Cards.end()) {
        // Outputs may report out of order; the later read is the one the window counts from.
        readAt = std::max(readAt, it->readAt);
        m_Cards.erase(it);
    }
    SCard entry{{}, readAt};
    entry.id.type = card.type;
    entry.id.uid = card.uid;
    m_Cards.push_back(entry);
    // Each card is erased before it is pushed again, so the list holds each card once and the
    // bound counts distinct cards.
    if (m_Cards.size() > kMaxCards)
        m_Cards.pop_front();
}

bool CRepeatGuard::Recent(const CardInfo& card, TimePoint now, std::chrono::seconds window) const
{
    return std::any_of(m_Cards.begin(), m_Cards.end(),
                       [&](const SCard& c) { return SameCard(c.id, card) && now - c.readAt < window; });
}
