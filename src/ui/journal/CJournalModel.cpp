#include "ui/journal/CJournalModel.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/CDebugLog.h"
#include "store/CTransferJournal.h"

CJournalModel::CJournalModel() : Glib::ObjectBase("CJournalModel"), Gio::ListModel(), Glib::Object()
{
}

GType CJournalModel::get_item_type_vfunc()
{
    return G_TYPE_OBJECT;
}

guint CJournalModel::get_n_items_vfunc()
{
    return m_nItems;
}

gpointer CJournalModel::get_item_vfunc(guint position)
{
    const Glib::RefPtr<CJournalRow> row = GetRow(position);
    // The list model hands out a reference of its own.
    return row ? g_object_ref(row->gobj()) : nullptr;
}

void CJournalModel::Reset(CTransferJournal* journal, const SJournalFilter& filter)
{
    const guint old = m_nItems;
    m_pJournal = journal;
    m_Filter = filter;
    m_Pages.clear();
    m_sError.clear();
    const guint count = _Count();
    // Read now, as the list will at once: the first row is what a refresh finds its place by.
    const Page& first = _Page(0);
    m_nFirstId = first.empty() ? 0 : first.front()->Entry().id;
    _Replace(old, count);
}

void CJournalModel::_Replace(guint old, guint count)
{
    // Told of rows replaced in one change, the list looks for each row it shows among all the new
    // ones, to keep their widgets: cheap for the first page, which is read already, but reading
    // every page of a long list. A long list is said as two changes, and its rows get new widgets.
    if (count <= kPageRows) {
        m_nItems = count;
        items_changed(0, old, count);
        return;
    }
    m_nItems = 0;
    if (old > 0)
        items_changed(0, old, 0);
    m_nItems = count;
    if (count > 0)
        items_changed(0, 0, count);
}

void CJournalModel::Refresh()
{
    const guint old = m_nItems;
    const int64_t firstId = m_nFirstId;
    m_sError.clear();
    Page first = _Read(0);
    const guint count = _Count();
    m_Pages.clear();
    _Keep(0, first);
    m_nFirstId = first.empty() ? 0 : first.front()->Entry().id;
    // Where the row that was first is now tells how many came; the count then tells how many of
    // the oldest went. Anything else (more rows than that explains, the first row gone) is read
    // as a new list.
    const auto found = std::find_if(first.begin(), first.end(),
                                    [firstId](const auto& row) { return row->Entry().id == firstId; });
    const guint added = static_cast<guint>(found - first.begin());
    if (old == 0 || found == first.end() || static_cast<uint64_t>(old) + added < count) {
        _Replace(old, count);
        return;
    }
    const guint removed = old + added - count;
    m_nItems = old + added;
    if (added > 0)
        items_changed(0, 0, added);
    m_nItems = count;
    if (removed > 0)
        items_changed(count, removed, 0);
}

Glib::RefPtr<CJournalRow> CJournalModel::GetRow(guint position)
{
    if (position >= m_nItems)
        return {};
    const Page& page = _Page(position / kPageRows);
    const guint index = position % kPageRows;
    if (index < page.size())
        return page[index];
    // Rows pruned since they were counted: a blank row stands in until the next refresh.
    return CJournalRow::create({}, std::nullopt);
}

CJournalModel::Page CJournalModel::_Read(guint offset)
{
    Page rows;
    if (!m_pJournal || !m_pJournal->IsOpened())
        return rows;
    try {
        for (SJournalEntry& e : m_pJournal->Query(m_Filter, kPageRows, offset)) {
            std::optional<int64_t> seen;
            if (!e.cardNumber.empty())
                seen = m_pJournal->LastSuccess(e.cardNumber, e.timeMs);
            rows.push_back(CJournalRow::create(std::move(e), seen));
        }
    } catch (const std::exception& e) {
        m_sError = e.what();
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, "CJournalModel", "reading the journal: %s", e.what());
    }
    return rows;
}

const CJournalModel::Page& CJournalModel::_Page(guint page)
{
    const auto found = std::find_if(m_Pages.begin(), m_Pages.end(), [page](const auto& p) { return p.first == page; });
    if (found != m_Pages.end()) {
        m_Pages.splice(m_Pages.begin(), m_Pages, found);
        return m_Pages.front().second;
    }
    _Keep(page, _Read(page * kPageRows));
    return m_Pages.front().second;
}

void CJournalModel::_Keep(guint page, Page rows)
{
    m_Pages.emplace_front(page, std::move(rows));
    if (m_Pages.size() > kKeptPages)
        m_Pages.pop_back();
}

guint CJournalModel::_Count()
{
    if (!m_pJournal || !m_pJournal->IsOpened())
        return 0;
    try {
        return static_cast<guint>(std::min<int64_t>(m_pJournal->Count(m_Filter), std::numeric_limits<guint>::max()));
    } catch (const std::exception& e) {
        m_sError = e.what();
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, "CJournalModel", "counting the journal: %s", e.what());
        return 0;
    }
}
