#pragma once

#include <cstdint>
#include <optional>

#include <glibmm/object.h>

#include "store/SJournalEntry.h"

/// One row of the journal page: a stored attempt, and when its card was last transferred before it.
class CJournalRow : public Glib::Object {
public:
    static Glib::RefPtr<CJournalRow> create(SJournalEntry entry, std::optional<int64_t> seenBeforeMs)
    {
        return Glib::make_refptr_for_instance<CJournalRow>(new CJournalRow(std::move(entry), seenBeforeMs));
    }

    const SJournalEntry& Entry() const { return m_Entry; }
    /// The latest earlier success of the row's card; none when the card was not transferred before.
    const std::optional<int64_t>& SeenBeforeMs() const { return m_SeenBeforeMs; }

protected:
    CJournalRow(SJournalEntry entry, std::optional<int64_t> seenBeforeMs)
        : Glib::ObjectBase("CJournalRow"), m_Entry(std::move(entry)), m_SeenBeforeMs(seenBeforeMs)
    {
    }

private:
    const SJournalEntry m_Entry;
    const std::optional<int64_t> m_SeenBeforeMs;
};
