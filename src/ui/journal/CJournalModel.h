#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <giomm/listmodel.h>
#include <glibmm/object.h>

#include "store/SJournalEntry.h"
#include "ui/journal/CJournalRow.h"

class CTransferJournal;

/// The rows of the journal that a filter takes, newest first, as a list model that reads them a
/// page at a time when the list first shows them: a journal of 100,000 rows opens with one count
/// and one page read. GUI thread only, like the connection it reads through.
// The interface comes first: it must be added to the new type before its first object is made.
class CJournalModel : public Gio::ListModel, public Glib::Object {
public:
    /// Rows read at once: a few screens of the list.
    static constexpr guint kPageRows = 100;
    /// Pages kept; the ones used longest ago are read again when needed.
    static constexpr std::size_t kKeptPages = 16;

    static Glib::RefPtr<CJournalModel> create() { return Glib::make_refptr_for_instance(new CJournalModel()); }

    /// The journal to read (null: nothing to show) and the rows to take; the list is read anew.
    void Reset(CTransferJournal* journal, const SJournalFilter& filter);
    /// Reads the journal again after rows were stored or pruned: rows new at the top and rows gone
    /// at the bottom are reported as such, so that the list keeps its place and selection.
    void Refresh();
    const SJournalFilter& GetFilter() const { return m_Filter; }
    /// The row at `position`; null past the end.
    Glib::RefPtr<CJournalRow> GetRow(guint position);
    /// Why the journal could not be read the last time, else empty.
    const std::string& GetError() const { return m_sError; }

protected:
    CJournalModel();

    GType get_item_type_vfunc() override;
    guint get_n_items_vfunc() override;
    gpointer get_item_vfunc(guint position) override;

private:
    using Page = std::vector<Glib::RefPtr<CJournalRow>>;

    /// Rows `offset` on, at most kPageRows, each with when its card was transferred before it.
    Page _Read(guint offset);
    const Page& _Page(guint page);
    void _Keep(guint page, Page rows);
    guint _Count();
    /// Tells the list that `count` rows replace the `old` ones.
    void _Replace(guint old, guint count);

    CTransferJournal* m_pJournal = nullptr;
    SJournalFilter m_Filter;
    guint m_nItems = 0;
    /// Pages read, the one used last first.
    std::list<std::pair<guint, Page>> m_Pages;
    /// The id of the first row when the list was last read: where it is now tells what came since.
    int64_t m_nFirstId = 0;
    std::string m_sError;
};
