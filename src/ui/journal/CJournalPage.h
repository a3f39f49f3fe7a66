#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/columnview.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "store/SJournalEntry.h"
#include "ui/dialogs/CMessageBox.h"
#include "ui/journal/CJournalModel.h"

class CTransferJournal;

/// The "Journal" page of the main window: every transfer attempt, newest first, with a search over
/// card number, key and format, the filters "Today" and "Failures only", and one card's transfers.
/// From a row the operator copies the key, has it typed again, or shows all transfers of its card;
/// the rows shown can be exported to CSV. Its actions form the group "journal", inserted in the
/// window. GUI thread only.
class CJournalPage : public Gtk::Box {
public:
    /// The columns of the list, in their order: what the operator looks for first on the left,
    /// the reader and the memory data, read less often, on the right.
    enum EColumn : std::size_t {
        COLUMN_TIME,
        COLUMN_CARD_TYPE,
        COLUMN_CARD_NUMBER,
        COLUMN_KEY,
        COLUMN_FORMAT,
        COLUMN_WHERE,
        COLUMN_RESULT,
        COLUMN_MEMORY,
        COLUMN_READER,
        COLUMN_COUNT
    };
    /// How long the search waits after the last key typed: each search reads the whole journal.
    static constexpr unsigned int kSearchDelayMs = 300;

    using SlotResend = std::function<void(const SJournalEntry& entry)>;

    /// `window` parents the dialogs and receives the action group; it outlives the page.
    explicit CJournalPage(Gtk::Window& window);
    ~CJournalPage() override;

    void Build();
    /// The journal to show, open for reading; null when it could not be opened.
    void SetJournal(CTransferJournal* journal);
    /// Rows were stored or pruned: the list reads them now, or once the page is shown.
    void Refresh();
    /// What "Type it again" does with a row.
    void SetOnResend(SlotResend slot) { m_OnResend = std::move(slot); }

    /// The filter of the rows shown.
    const SJournalFilter& GetFilter() const { return m_pModel->GetFilter(); }
    /// Shows all transfers of one card (empty: of every card), as the row's action does.
    void ShowCard(const std::string& cardNumber);
    /// What the file chooser's OK does: the rows shown, into the file; false, with the reason in
    /// a message box naming the file, when it cannot be written.
    bool ExportTo(const std::string& path);

    /// The rows shown, and the one the row actions work on.
    const Glib::RefPtr<Gtk::SingleSelection>& GetSelection() const { return m_pSelection; }
    Glib::RefPtr<CJournalRow> GetRow(guint position) const { return m_pModel->GetRow(position); }
    Gtk::ColumnView& GetColumnView() { return m_View; }
    Gtk::SearchEntry& GetSearchEntry() { return m_Search; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& GetActions() const { return m_pActions; }
    /// What the page says over an empty list, or empty while rows are shown.
    Glib::ustring GetPlaceholderText() const;
    Glib::ustring GetCountText() const { return m_Count.get_text(); }
    Gtk::MessageDialog* GetMessageDialog() const { return m_Message.Get(); }
    Gtk::PopoverMenu* GetContextMenu() const { return m_pContextMenu.get(); }

    /// A secondary click at (x, y) of the list selects the row there and opens the context menu.
    void on_popup_button_pressed(int n_press, double x, double y);

private:
    void _BuildToolbar();
    void _BuildList();
    void _BuildActions();
    void _BuildContextMenu();
    Glib::RefPtr<Gtk::ColumnViewColumn> _MakeColumn(EColumn column, const Glib::ustring& title);
    void _SetupCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item);
    void _BindCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item);
    /// The filter the controls ask for, read anew.
    void _ApplyFilter();
    /// The count, the placeholder and the actions after the rows changed.
    void _ShowState();
    void _UpdateActions();
    bool _Unfiltered() const;
    /// The selected row, or null.
    Glib::RefPtr<CJournalRow> _Selected() const;
    void _CopyKey();
    void _TypeAgain();
    void _ShowFileChooser();
    void on_export_response(int response);

    Gtk::Window& m_Window;
    CTransferJournal* m_pJournal = nullptr;
    /// Whether the window has tried to open the journal: until then there is nothing to say.
    bool m_fJournalTried = false;
    Glib::RefPtr<CJournalModel> m_pModel = CJournalModel::create();
    Glib::RefPtr<Gtk::SingleSelection> m_pSelection;
    /// Rows stored while the page was not shown: read once it is.
    bool m_fStale = false;
    SlotResend m_OnResend;

    Gtk::Box m_Toolbar{Gtk::Orientation::HORIZONTAL};
    Gtk::SearchEntry m_Search;
    Gtk::ToggleButton m_TodayButton, m_FailuresButton;
    Gtk::Button m_CardButton;
    Gtk::Label m_CardLabel;
    Gtk::Label m_Count;
    Gtk::Button m_ExportButton;
    std::string m_sCard;

    // Which list item each cell belongs to, for the row under a click. Declared before the view,
    // whose last cells go while it is destroyed.
    std::unordered_map<Gtk::Widget*, Gtk::ListItem*> m_CellItems;
    std::vector<Glib::RefPtr<Gtk::ColumnViewColumn>> m_Columns;
    Gtk::Overlay m_ListOverlay;
    Gtk::Label m_Placeholder;
    Gtk::ScrolledWindow m_Scroll;
    Gtk::ColumnView m_View;
    std::unique_ptr<Gtk::PopoverMenu> m_pContextMenu;
    Glib::RefPtr<Gio::SimpleActionGroup> m_pActions;
    Glib::RefPtr<Gtk::FileChooserNative> m_pFileChooser;
    CMessageBox m_Message;
};
