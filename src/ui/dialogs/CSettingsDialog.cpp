/*
 * Builds the settings window and keeps two copies of the settings: m_Orig holds the values in
 * force when the controls were last filled, and m_Cur holds the operator's edits. The constructor
 * builds every page into a tab-less notebook while m_nUpdating is raised, so control signals do
 * not write back, then fills the controls and registers as an observer. Control handlers update
 * m_Cur and then _UpdateApply. DoApply commits typed spin text, writes the edits through
 * ApplySettingsCopy, notifies once and refills from what was stored. OnAppSettingsChanged merges
 * outside changes into m_Cur, except while the dialog itself is applying.
 */
#include "ui/dialogs/CSettingsDialog.h"

#include <exception>

#include <giomm/liststore.h>
#include <gtkmm/frame.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/treeexpander.h>
#include <gtkmm/treelistmodel.h>

#include "core/Autostart.h"
#include "core/i18n.h"
#include "output/CLayoutLearner.h"
#include "ui/dialogs/CloseOnEscape.h"
#include "ui/widgets/LockedSetting.h"
#include "ui/window/AppGlobals.h"
#include "ui/window/StartAtLogin.h"

namespace {

// A row of the page tree.
class CPageItem : public Glib::Object {
public:
    // The constructor is protected, so instances are made only here and are owned by the Glib
    // reference count.
    static Glib::RefPtr<CPageItem> create(const Glib::ustring& title, int page)
    {
        return Glib::make_refptr_for_instance<CPageItem>(new CPageItem(title, page));
    }

    // title is the tree text, and page is the notebook index the row shows. children stays null on
    // leaf rows.
    Glib::ustring title;
    int page;
    Glib::RefPtr<Gio::ListStore<CPageItem>> children;

protected:
    CPageItem(const Glib::ustring& itemTitle, int itemPage) : title(itemTitle), page(itemPage) {}
};

// The tree model hands out TreeListRow wrappers; this unwraps one to its CPageItem. It gives null
// for anything else, including a null item when nothing is selected.
Glib::RefPtr<CPageItem> _PageOfRow(const Glib::RefPtr<Glib::ObjectBase>& item)
{
    auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(item);
    return row ? std::dynamic_pointer_cast<CPageItem>(row->get_item()) : nullptr;
}

} // namespace

// The ObjectBase name gives the window a type of its own, and the two mask properties are
// installed on it; both start with every bit set.
CSettingsDialog::CSettingsDialog(Gtk::Window& parent)
    : Glib::ObjectBase("CSettingsDialog"),
      m_propMfcMask(*this, "readmfcmask", 0xFFFFFFFFu),
      m_propMfpMask(*this, "readmfpmask", 0xFFFFFFFFu)
{
    set_title(_("Settings"));
    set_default_size(760, 520);
    set_transient_for(parent);
    set_modal(true);
    set_hide_on_close(true);

    // Both copies start equal, so at first Apply is sensitive only if an entry fails to parse or
    // the autostart check differs from the desktop's state.
    m_Orig = m_Cur = SSettingsCopy::From(*g_AppSet);

    // The handlers return early while this counter is above zero, so signals fired while models
    // and selections are set up do not write into m_Cur.
    ++m_nUpdating;
    m_Pages.set_show_tabs(false);
    m_Pages.set_show_border(false);
    m_Pages.set_hexpand(true);
    m_Pages.set_name("page-book");
    _BuildGeneralPage();
    _BuildTransferPages();
    _BuildReadCardPage();
    // Both Mifare pages use one builder. These member pointers choose which SCardReadSettings
    // fields and which mask property a page reads and writes, and they must be set before
    // _BuildMifarePage, whose mask list binds to maskProperty.
    m_Mfc.enabled = &SCardReadSettings::mfcEnabled;
    m_Mfc.sector = &SCardReadSettings::mfcSector;
    m_Mfc.block = &SCardReadSettings::mfcBlock;
    m_Mfc.keyB = &SCardReadSettings::mfcKeyB;
    m_Mfc.byMask = &SCardReadSettings::mfcByMask;
    m_Mfc.maskValue = &SCardReadSettings::mfcMask;
    m_Mfc.maskProperty = &m_propMfcMask;
    _BuildMifarePage(m_Mfc, "read-mfc", _("Specify the parameters for reading the number from the Mifare Classic block:"),
                     false);
    m_Mfp.enabled = &SCardReadSettings::mfpEnabled;
    m_Mfp.sector = &SCardReadSettings::mfpSector;
    m_Mfp.block = &SCardReadSettings::mfpBlock;
    m_Mfp.keyB = &SCardReadSettings::mfpKeyB;
    m_Mfp.byMask = &SCardReadSettings::mfpByMask;
    m_Mfp.maskValue = &SCardReadSettings::mfpMask;
    m_Mfp.maskProperty = &m_propMfpMask;
    _BuildMifarePage(m_Mfp, "read-mfp", _("Specify the parameters for reading the number from the Mifare Plus SL3 block:"),
                     true);
    _BuildUltralightPage();
    _BuildTemicPage();
    // The numbers given in _BuildPageTree are notebook indices, so the order of the build calls
    // above (General 0 to Temic 7) must stay in step with them.
    _BuildPageTree();
    --m_nUpdating;

    m_Body.set_spacing(5);
    m_Body.set_vexpand(true);
    m_Body.append(m_Pages);

    m_OkButton.set_label(_("OK"));
    m_OkButton.set_name("ok");
    m_OkButton.signal_clicked().connect(sigc::mem_fun(*this, &CSettingsDialog::on_button_ok));
    m_CancelButton.set_label(_("Cancel"));
    m_CancelButton.set_name("cancel");
    m_CancelButton.signal_clicked().connect(sigc::mem_fun(*this, &CSettingsDialog::on_button_cancel));
    m_ApplyButton.set_label(_("Apply"));
    m_ApplyButton.set_name("apply");
    m_ApplyButton.signal_clicked().connect(sigc::mem_fun(*this, &CSettingsDialog::on_button_apply));
    m_ButtonBox.set_spacing(5);
    m_ButtonBox.set_margin(5);
    m_ButtonBox.set_halign(Gtk::Align::END);
    m_ButtonBox.append(m_OkButton);
    m_ButtonBox.append(m_CancelButton);
    m_ButtonBox.append(m_ApplyButton);

    // Stays hidden until _ShowLocks finds at least one locked control.
    m_LockedNote.set_text(_("Settings shown dimmed are set by your administrator."));
    m_LockedNote.set_name("locked-note");
    m_LockedNote.set_halign(Gtk::Align::START);
    m_LockedNote.set_wrap(true);
    m_LockedNote.add_css_class("dim-label");
    m_LockedNote.set_margin_start(5);
    m_LockedNote.set_visible(false);

    m_Content.set_margin(5);
    m_Content.append(m_Body);
    m_Content.append(m_LockedNote);
    m_Content.append(m_ButtonBox);
    set_child(m_Content);
    set_default_widget(m_OkButton);

    // Escape cancels, as in every dialog.
    CloseOnEscape(*this);

    // Fills every control from m_Cur first and registers afterwards, so no change notice reaches
    // controls that are only half filled.
    UpdateCtrlData(false);
    g_AppSet->AddObserver(this);
}

CSettingsDialog::~CSettingsDialog()
{
    // The main window may release the dialog after the settings are gone, at shut-down.
    if (g_AppSet)
        g_AppSet->RemoveObserver(this);
}

void CSettingsDialog::_BuildPageTree()
{
    // Builds a two-level model: three top rows, with Transfer and Read card holding the sub-pages.
    auto root = Gio::ListStore<CPageItem>::create();
    auto add = [](const Glib::RefPtr<Gio::ListStore<CPageItem>>& list, const Glib::ustring& title, int page) {
        auto item = CPageItem::create(title, page);
        list->append(item);
        return item;
    };
    // Each number is the notebook position at which the constructor's build calls appended that
    // page.
    add(root, _("General"), 0);
    auto transfer = add(root, _("Transfer"), 1);
    transfer->children = Gio::ListStore<CPageItem>::create();
    add(transfer->children, _("Typing on a keyboard"), 2);
    auto readCard = add(root, _("Read card"), 3);
    readCard->children = Gio::ListStore<CPageItem>::create();
    add(readCard->children, _("Mifare Classic"), 4);
    add(readCard->children, _("Mifare Plus"), 5);
    add(readCard->children, _("Mifare Ultralight"), 6);
    add(readCard->children, _("Temic"), 7);

    // Expanded from the start: every page is one click away.
    auto tree = Gtk::TreeListModel::create(
        root,
        [](const Glib::RefPtr<Glib::ObjectBase>& item) -> Glib::RefPtr<Gio::ListModel> {
            // A null child model tells the tree that this row cannot expand.
            auto page = std::dynamic_pointer_cast<CPageItem>(item);
            return page ? page->children : nullptr;
        },
        false, true);
    // The tree was created with passthrough off and autoexpand on. Items of the selection are
    // therefore TreeListRow wrappers, unwrapped with _PageOfRow, and every parent row starts open.
    m_PageSelection = Gtk::SingleSelection::create(tree);
    m_PageSelection->signal_selection_changed().connect(
        [this](guint, guint) { on_pages_selection_changed(); });

    auto factory = Gtk::SignalListItemFactory::create();
    // Runs once per recycled list item: an expander wrapping a left-aligned label.
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* expander = Gtk::make_managed<Gtk::TreeExpander>();
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_halign(Gtk::Align::START);
        expander->set_child(*label);
        listItem->set_child(*expander);
    });
    // Bind can run again on reused widgets with another row. The expander gets the row for its
    // indent and arrow, and the label gets the page title; items of any other type are left as
    // they are.
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        auto* expander = dynamic_cast<Gtk::TreeExpander*>(listItem->get_child());
        auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(listItem->get_item());
        if (!expander || !row)
            return;
        expander->set_list_row(row);
        if (auto page = std::dynamic_pointer_cast<CPageItem>(row->get_item()))
            if (auto* label = dynamic_cast<Gtk::Label*>(expander->get_child()))
                label->set_text(page->title);
    });
    m_PageList.set_model(m_PageSelection);
    m_PageList.set_factory(factory);
    m_PageList.set_name("pages");

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll->set_child(m_PageList);
    scroll->set_size_request(190, -1);
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    frame->set_child(*scroll);
    m_Body.prepend(*frame);
    // Selecting the first row shows the General page.
    m_PageSelection->set_selected(0);
}

void CSettingsDialog::on_pages_selection_changed()
{
    // Nothing is done when the selection is empty or is not a page row.
    if (auto page = _PageOfRow(m_PageSelection->get_selected_item()))
        m_Pages.set_current_page(page->page);
}

void CSettingsDialog::ShowPage(int page)
{
    // Row i is a position in the flattened, visible tree. With every row open the order is
    // General, Transfer, Typing, Read card, then the four card pages, so row i holds page i. If
    // Transfer is collapsed, Typing drops out and Mifare Classic (page 4) moves to row 3.
    for (guint i = 0; i < m_PageSelection->get_n_items(); ++i) {
        auto item = _PageOfRow(m_PageSelection->get_object(i));
        if (item && item->page == page) {
            m_PageSelection->set_selected(i);
            return;
        }
    }
    // Its parent row is collapsed: the page is shown all the same.
    m_Pages.set_current_page(page);
}

int CSettingsDialog::GetPage() const
{
    return m_Pages.get_current_page();
}

Gtk::Grid& CSettingsDialog::_NewGrid()
{
    // The grid is managed: the container it is placed in owns it.
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(5);
    grid->set_column_spacing(5);
    grid->set_margin(5);
    return *grid;
}

Gtk::Grid& CSettingsDialog::_AddFrame(Gtk::Box& page, const Glib::ustring& title)
{
    // Returns the inner grid so that the caller adds rows to it; the frame is owned by the page.
    auto* frame = Gtk::make_managed<Gtk::Frame>(title);
    Gtk::Grid& grid = _NewGrid();
    frame->set_child(grid);
    page.append(*frame);
    return grid;
}

Gtk::Label& CSettingsDialog::_AddRow(Gtk::Grid& grid, int row, const Glib::ustring& caption, Gtk::Widget& widget)
{
    // The caption goes in column 0 and the widget in column 1, where it takes the spare width. The
    // label is returned so the caller can change it later.
    auto* label = Gtk::make_managed<Gtk::Label>(caption);
    label->set_halign(Gtk::Align::START);
    grid.attach(*label, 0, row);
    widget.set_hexpand(true);
    grid.attach(widget, 1, row);
    return *label;
}

void CSettingsDialog::_SetupPage(Gtk::Box& page)
{
    page.set_spacing(10);
    page.set_margin(5);
}

void CSettingsDialog::_SetupSpin(Gtk::SpinButton& spin, const char* name)
{
    // Range 0 to the largest int, step 1, page step 10; numeric mode refuses non-digit text.
    spin.set_adjustment(Gtk::Adjustment::create(0, 0, 2147483647, 1, 10, 0));
    spin.set_digits(0);
    spin.set_numeric(true);
    spin.set_name(name);
}

void CSettingsDialog::UpdateCtrlData(bool save)
{
    // Refills every control from m_Cur. Passing a null shown copy rewrites all entries, including
    // text the operator is typing.
    if (!save) {
        _FillControls(nullptr);
        return;
    }
    // Text typed into a spin button counts once it is taken; its handler then stores it.
    for (Gtk::SpinButton* spin : {&m_RequestTOSpin, &m_RequestAttemptsSpin, &m_RepeatGuardSpin, &m_JournalDaysSpin,
                                  &m_JournalRowsSpin, &m_KbInitSpin, &m_KbPressSpin, &m_KbReleaseSpin})
        spin->update();
}

void CSettingsDialog::_FillControls(const SSettingsCopy* shown)
{
    // Raised around the fills so that the handlers, which fire as each control is set, do not copy
    // values back into m_Cur.
    ++m_nUpdating;
    _FillGeneral();
    _FillMifare(m_Mfc, shown);
    _FillMifare(m_Mfp, shown);
    _FillUltralight();
    _FillTemic(shown);
    --m_nUpdating;
    // Runs after the counter drops: it may change sensitivity, and it needs the final control
    // states.
    _ShowLocks();
    _UpdateApply();
}

void CSettingsDialog::_ShowLocks()
{
    // ShowLockedSettings asks the lambda about each control name on the pages and returns how many
    // are locked; any positive count shows the note.
    const int locked =
        ShowLockedSettings(m_Pages, [](const std::string& name) { return g_AppSet->IsLocked(name.c_str()); });
    m_LockedNote.set_visible(locked > 0);
    // A lock lifted gives a control back; those that follow another's check follow it again.
    _SetSensitive(m_RepeatGuardSpin, m_Cur.repeatGuard);
    _SetSensitive(m_TmcPasswordEntry, m_Cur.read.tmcByPassword);
}

void CSettingsDialog::_SetSensitive(Gtk::Widget& widget, bool sensitive)
{
    // A lock wins over the wanted state. For example, with the repeat-guard check on but its
    // spin's name locked, the spin stays insensitive.
    widget.set_sensitive(sensitive && !g_AppSet->IsLocked(widget.get_name().c_str()));
}

void CSettingsDialog::_UpdateApply()
{
    // Sensitive when the copies differ, or when some entry holds text that does not parse (so that
    // Apply can report it), or when the autostart check differs from the desktop's state, which is
    // not part of the copy.
    m_ApplyButton.set_sensitive(!(m_Cur == m_Orig) || !_InvalidEntries().empty() ||
                                m_AutostartCheck.get_active() != m_bAutostartOn);
}

void CSettingsDialog::_SetEntryValid(Gtk::Entry& entry, bool valid)
{
    // The "error" style class marks an entry whose text does not parse.
    if (valid)
        entry.remove_css_class("error");
    else
        entry.add_css_class("error");
}

bool CSettingsDialog::DoApply()
{
    // Typed spin text is committed first so that its value reaches m_Cur. The invalid entries are
    // gathered before the refill, because _FillControls replaces their text with the stored value,
    // which then parses.
    UpdateCtrlData(true);
    const std::vector<const char*> invalid = _InvalidEntries();
    std::vector<const char*> refused;
    try {
        // Set while the setters and NotifyObservers run, so that OnAppSettingsChanged does not
        // merge the dialog's own writes. It is cleared on both paths.
        m_fApplying = true;
        refused = ApplySettingsCopy(*g_AppSet, m_Orig, m_Cur);
        g_AppSet->NotifyObservers();
        m_fApplying = false;
    } catch (const std::exception& e) {
        m_fApplying = false;
        // The operator's edits are dropped: both copies and all controls go back to what the
        // settings hold. Autostart is not attempted.
        m_Message.Show(*this, e.what(), Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
        m_Orig = m_Cur = SSettingsCopy::From(*g_AppSet);
        _FillControls(nullptr);
        return false;
    }
    // Tried only after the settings were written, and its failure is reported with the others.
    const std::string autostartProblem = _ApplyAutostart();
    // What is shown from now on is what is in force: the operator's values where they were
    // stored, the settings' own where they were refused or did not parse.
    m_Orig = m_Cur = SSettingsCopy::From(*g_AppSet);
    _FillControls(nullptr);
    if (refused.empty() && invalid.empty() && autostartProblem.empty())
        return true;
    _ReportProblems(refused, invalid, autostartProblem);
    return false;
}

std::string CSettingsDialog::_ApplyAutostart()
{
    // Nothing is done when the check already matches the state last read from the desktop.
    const bool wanted = m_AutostartCheck.get_active();
    if (wanted == m_bAutostartOn)
        return {};
    const SAutostartPlaces places = SAutostartPlaces::FromEnvironment();
    std::string problem;
    try {
        SetAutostart(places, wanted, StartAtLoginCommand());
    } catch (const std::exception& e) {
        problem = Glib::ustring::sprintf(_("The start at login could not be changed: %s"), e.what());
    }
    // The state is read back after the attempt, so the check shows what is really in place even
    // when SetAutostart threw.
    m_bAutostartOn = IsAutostartOn(places);
    m_AutostartCheck.set_active(m_bAutostartOn);
    return problem;
}

void CSettingsDialog::_ReportProblems(const std::vector<const char*>& refused, const std::vector<const char*>& invalid,
                                      const std::string& autostartProblem)
{
    // When only autostart failed, its own sentence is shown as the whole message.
    if (refused.empty() && invalid.empty()) {
        m_Message.Show(*this, autostartProblem, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
        return;
    }
    Glib::ustring text;
    if (!refused.empty()) {
        // The names are kept untranslated and are translated here through _(name).
        text += _("These settings could not be stored; an administrator may have locked them:");
        for (const char* name : refused)
            text += Glib::ustring("\n\u2022 ") + _(name);
    }
    if (!invalid.empty()) {
        if (!text.empty())
            text += "\n\n";
        // The text typed is not repeated: it may be part of a secret.
        text += _("These entries do not hold a hexadecimal number of the allowed length and were not changed:");
        for (const char* name : invalid)
            text += Glib::ustring("\n\u2022 ") + _(name);
    }
    // One message for everything refused: a second would be lost behind the first.
    if (!autostartProblem.empty())
        text += "\n\n" + autostartProblem;
    // Every warning ends by saying that the controls now hold the values in force.
    text += "\n\n";
    text += _("The dialog shows the values in force.");
    m_Message.Show(*this, text, Gtk::MessageType::WARNING, Gtk::ButtonsType::OK);
}

void CSettingsDialog::on_button_ok()
{
    // The window hides only when everything was stored. Otherwise it stays open under the message
    // box, with the values in force.
    if (DoApply())
        set_visible(false);
}

void CSettingsDialog::on_button_cancel()
{
    // Hides without writing anything; the edits in m_Cur are not stored.
    set_visible(false);
}

void CSettingsDialog::on_button_apply()
{
    DoApply();
}

void CSettingsDialog::OnAppSettingsChanged(uint32_t mask)
{
    // Locks are shown at once, even during DoApply, since a lock change does not wait for the
    // merge below.
    if (mask & CAppSettings::kChangeLocks)
        _ShowLocks();
    // DoApply takes the values in force itself once the setters are done.
    if (m_fApplying)
        return;
    // An unchanged state in force means there is nothing to merge; this also covers notices about
    // other settings.
    const SSettingsCopy inForce = SSettingsCopy::From(*g_AppSet);
    if (inForce == m_Orig)
        return;
    // A value changed elsewhere replaces the shown one unless the operator changed it here;
    // either way applying writes only the operator's changes.
    const SSettingsCopy shown = m_Cur;
    // For example, if the operator changed the sector here and another program changed the key,
    // m_Cur keeps the new sector and takes the new key. m_Orig then becomes the state in force, so
    // a later Apply writes only the sector.
    m_Cur = MergeSettingsCopy(m_Orig, m_Cur, inForce);
    m_Orig = inForce;
    // Passing the copy shown until now lets entries whose value did not change keep the text being
    // typed.
    _FillControls(&shown);
}
