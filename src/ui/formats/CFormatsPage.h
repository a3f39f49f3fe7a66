#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <giomm/simpleactiongroup.h>
#include <glibmm/binding.h>
#include <glibmm/property.h>
#include <gtkmm/application.h>
#include <gtkmm/boolfilter.h>
#include <gtkmm/box.h>
#include <gtkmm/columnview.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filterlistmodel.h>
#include <gtkmm/listitem.h>
#include <gtkmm/multifilter.h>
#include <gtkmm/multiselection.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/sortlistmodel.h>
#include <gtkmm/stringfilter.h>
#include <gtkmm/window.h>

#include "ui/dialogs/CFormatDialog.h"
#include "ui/dialogs/CKeyDialog.h"
#include "ui/dialogs/CMessageBox.h"
#include "ui/dialogs/CProgressDialog.h"
#include "ui/formats/CFormatNumbers.h"
#include "ui/widgets/CStarImages.h"

class CFmt;
class CFormatsImport;

/// The "Formats" page of the main window: the toolbar and the list of every stored format, in
/// which the operator chooses the format used for transfer, marks favourites, filters, and adds,
/// edits, deletes, imports and exports formats. Its actions form the group "popup", inserted in
/// the window so that the window's accelerators, the context menu and the toolbar reach them.
/// GUI thread only.
class CFormatsPage : public Gtk::Box {
public:
    /// The columns of the list, in their order.
    enum EColumn : std::size_t {
        COLUMN_FAVORITE,
        COLUMN_N,
        COLUMN_CHOICE,
        COLUMN_TITLE,
        COLUMN_LASTKEY,
        COLUMN_PATTERN,
        COLUMN_PARAMS,
        COLUMN_COUNT
    };

    /// `window` parents the dialogs and receives the action group; it outlives the page.
    explicit CFormatsPage(Gtk::Window& window);
    ~CFormatsPage() override;

    /// Builds the toolbar, the list and the actions from the settings. The database object must
    /// exist; it may be opened later, the list follows its list model. Throws std::runtime_error
    /// when the toolbar has no search entry.
    void Build(const Glib::RefPtr<Gtk::Application>& app);
    /// The filter settings changed: the actions show them and the list is filtered again.
    void OnFilterSettingsChanged();
    /// Shows the settings again: the chosen format, the columns and the filter, for settings
    /// that may have changed without a change flag of their own (another program changed them).
    void ShowSettings();

    /// The id of the format used for transfer, as the "Choice" column shows it.
    Glib::PropertyProxy<gint64> property_selected_format_id() { return m_propSelectedFormatId.get_proxy(); }
    gint64 GetSelectedFormatId() const { return m_propSelectedFormatId.get_value(); }
    /// Makes `id` the chosen format in the settings and in the "Choice" column.
    void SelectFormatId(gint64 id);

    /// What the file chooser's OK does: false, with the reason shown in a message box naming the
    /// file, when nothing could be imported or written. An import runs on a thread of its own
    /// under a progress window with "Cancel"; a failure found while it runs is shown when it ends.
    bool ImportFormatsFrom(const std::string& path);
    bool ExportFormatsTo(const std::string& path);
    bool IsImporting() const { return m_pImport != nullptr; }
    CProgressDialog* GetImportDialog() const { return m_pImportDialog.get(); }

    Gtk::ColumnView& GetColumnView() { return m_View; }
    const Glib::RefPtr<Gtk::ColumnViewColumn>& GetColumn(EColumn column) const { return m_Columns[column]; }
    /// The list as shown: sorted and filtered; its selection is the one the actions work on.
    const Glib::RefPtr<Gtk::MultiSelection>& GetSelection() const { return m_pSelection; }
    Gtk::SearchEntry* GetSearchEntry() const { return m_pSearchEntry; }
    const Glib::RefPtr<Gio::SimpleActionGroup>& GetActions() const { return m_pActions; }
    /// The dialogs and boxes being shown, or null.
    CFormatDialog* GetFormatDialog() const { return m_pFormatDialog.get(); }
    CKeyDialog* GetKeyDialog() const { return m_pKeyDialog.get(); }
    Gtk::MessageDialog* GetMessageDialog() const { return m_Message.Get(); }
    const Glib::RefPtr<Gtk::FileChooserNative>& GetFileChooser() const { return m_pFileChooser; }
    Gtk::PopoverMenu* GetContextMenu() const { return m_pContextMenu.get(); }

    /// The list's key handling; true when the key was used.
    bool on_format_key_pressed(guint keyval, guint keycode, Gdk::ModifierType state);
    /// A secondary click at (x, y) of the list opens the context menu there.
    void on_popup_button_pressed(int n_press, double x, double y);

protected:
    void on_searchentry_format_changed();
    void UpdateFormatFilter();
    void UpdateFavoritesFilter();
    /// Marks in the database the formats selected in the list, for the dialog and the delete.
    void SaveFormatSel();
    void ShowFormatDialog(bool add);
    void on_format_dialog_hide();
    void DoDeleteFormats(bool confirm);
    void on_confirm_delete_formats_dialog_response(int response);
    void MessageDialog(const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
                       const CMessageBox::SlotResponse& slot = {});
    void on_choice_toggle(Gtk::ListItem* item, Gtk::CheckButton* check);
    void on_favorites_toggle(Gtk::ListItem* item);
    void on_formatcolumnview_activate(guint position);

    void on_action_filter(const char* action);
    void on_action_column(EColumn column);
    void on_menu_entrykey_popup_generic();
    void on_key_dialog_hide();
    void on_menu_importcsv_popup_generic();
    void on_menu_exportcsv_popup_generic();
    void on_importcsv_dialog_response(int response);
    void on_exportcsv_dialog_response(int response);
    void on_menu_importpresets_popup_generic();

private:
    // The actions that change the library follow "formats-read-only", and the note says why.
    void _ShowReadOnly();
    void _BuildToolbar();
    void _BuildList();
    void _BuildActions(const Glib::RefPtr<Gtk::Application>& app);
    void _BuildContextMenu();
    Glib::RefPtr<Gtk::ColumnViewColumn> _MakeColumn(EColumn column, const Glib::ustring& title);
    void _SetupCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item);
    void _BindCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item);
    void _UnbindCell(const Glib::RefPtr<Gtk::ListItem>& item);
    void _ShowFileChooser(bool save);
    void _RestorePresets();
    void _ShowNoMatch();
    /// Shows a failed import or export: the store names the file in its own file errors, the
    /// other failures get the name here.
    void _ShowFileError(const std::string& path, const std::exception& e, bool import);
    /// Follows the import on the GUI thread; false once it has ended and been shown.
    bool _PollImport();

    Gtk::Window& m_Window;
    Glib::Property<gint64> m_propSelectedFormatId;
    // Raised while the program itself changes the "Choice" buttons, which then report nothing.
    int m_nChoiceGuard = 0;

    // What each bound cell holds on its format, released when the cell is unbound. Declared
    // before the view, whose last cells are unbound while it is destroyed.
    struct SCellLinks {
        Glib::RefPtr<Glib::Binding> binding;
        sigc::connection connection;
        Gtk::Label* number = nullptr;
    };
    std::unordered_map<GtkListItem*, SCellLinks> m_CellLinks;
    std::unique_ptr<CFormatNumbers> m_pNumbers;
    std::shared_ptr<CStarImages> m_pStars = std::make_shared<CStarImages>();

    Glib::RefPtr<Gtk::StringFilter> m_pTitleFilter, m_pLastKeyFilter;
    Glib::RefPtr<Gtk::AnyFilter> m_pTextFilter;
    Glib::RefPtr<Gtk::BoolFilter> m_pFavoritesFilter;
    Glib::RefPtr<Gtk::EveryFilter> m_pFilter;
    Glib::RefPtr<Gtk::SortListModel> m_pSortModel;
    Glib::RefPtr<Gtk::FilterListModel> m_pFilterModel;
    Glib::RefPtr<Gtk::MultiSelection> m_pSelection;
    std::vector<Glib::RefPtr<Gtk::ColumnViewColumn>> m_Columns;

    Gtk::SearchEntry* m_pSearchEntry = nullptr;
    Gtk::Label m_ReadOnlyNote;
    Gtk::Overlay m_ListOverlay;
    Gtk::Label m_NoMatch;
    Gtk::ScrolledWindow m_Scroll;
    Gtk::ColumnView m_View;
    std::unique_ptr<Gtk::PopoverMenu> m_pContextMenu;
    Glib::RefPtr<Gio::SimpleActionGroup> m_pActions;

    std::unique_ptr<CFormatDialog> m_pFormatDialog;
    sigc::connection m_FormatDialogHide;
    std::unique_ptr<CKeyDialog> m_pKeyDialog;
    sigc::connection m_KeyDialogHide;
    std::unique_ptr<CFormatsImport> m_pImport;
    std::unique_ptr<CProgressDialog> m_pImportDialog;
    std::string m_sImportPath;
    sigc::connection m_ImportPoll;
    sigc::connection m_ToolbarImagesOnMap;
    Glib::RefPtr<Gtk::FileChooserNative> m_pFileChooser;
    CMessageBox m_Message;
};
