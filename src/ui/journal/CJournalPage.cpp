/*
 * Shows the transfer journal as a column view over a CJournalModel, behind a toolbar with a search
 * entry, "Today" and "Failures only" toggles, a button that clears a card filter, a row count and
 * an export button. The toolbar, the window's "journal" actions and the context menu all lead to
 * _ApplyFilter, which builds an SJournalFilter and resets the model only when something changed.
 * Every change in the model's items runs _ShowState, which sets the count and the placeholder and
 * enables the row actions. Build must be called once after construction. While the page is hidden,
 * Refresh only marks the list stale, and the page reads it again when it is mapped.
 */
#include "ui/journal/CJournalPage.h"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>

#include "core/i18n.h"
#include "store/CTransferJournal.h"
#include "store/JournalTime.h"

CJournalPage::CJournalPage(Gtk::Window& window) : Gtk::Box(Gtk::Orientation::VERTICAL), m_Window(window)
{
}

CJournalPage::~CJournalPage()
{
    // The popover was attached to m_View with set_parent, so it is detached by hand before the
    // members are destroyed.
    if (m_pContextMenu)
        m_pContextMenu->unparent();
    // The view drops the selection model, whose signals call back into this page.
    m_View.set_model({});
    // A window that lives on must no longer reach this page through its actions.
    if (m_Window.gobj() != nullptr)
        m_Window.insert_action_group("journal", {});
}

void CJournalPage::Build()
{
    set_spacing(5);
    // Order matters: _BuildActions calls _UpdateActions, which reads the selection made in
    // _BuildList, and the context menu is parented to the view set up there.
    _BuildToolbar();
    _BuildList();
    _BuildActions();
    _BuildContextMenu();
    // Rows stored while another page was shown are read when this one comes into view.
    signal_map().connect([this] {
        if (m_fStale)
            Refresh();
    });
    // At this point m_fJournalTried is still false, so only the count "Transfers: 0" is shown and
    // the placeholder stays hidden.
    _ShowState();
}

void CJournalPage::_BuildToolbar()
{
    m_Toolbar.set_spacing(5);
    m_Search.set_hexpand(true);
    m_Search.set_name("journal-search");
    m_Search.property_placeholder_text() = _("Search card number, key or format");
    // The search fires only after the typing has paused for kSearchDelayMs, so a long card number
    // is not searched for at every key.
    m_Search.set_search_delay(kSearchDelayMs);
    m_Search.signal_search_changed().connect([this] { _ApplyFilter(); });
    m_Toolbar.append(m_Search);

    m_TodayButton.set_label(_("Today"));
    m_TodayButton.set_name("journal-today");
    // The buttons follow the boolean actions added in _BuildActions, and their handlers flip the
    // state and apply the filter.
    m_TodayButton.set_action_name("journal.today");
    m_FailuresButton.set_label(_("Failures only"));
    m_FailuresButton.set_name("journal-failures");
    m_FailuresButton.set_action_name("journal.failures");
    m_Toolbar.append(m_TodayButton);
    m_Toolbar.append(m_FailuresButton);

    // One card's transfers are shown until the operator takes the card away again here.
    auto* cardBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    cardBox->append(m_CardLabel);
    auto* close = Gtk::make_managed<Gtk::Image>();
    close->set_from_icon_name("window-close-symbolic");
    cardBox->append(*close);
    m_CardLabel.add_css_class("monospace");
    m_CardButton.set_child(*cardBox);
    m_CardButton.set_name("journal-card");
    m_CardButton.set_tooltip_text(_("Show the transfers of every card"));
    m_CardButton.set_visible(false);
    // An empty card number hides this button and removes the card condition from the filter.
    m_CardButton.signal_clicked().connect([this] { ShowCard({}); });
    m_Toolbar.append(m_CardButton);

    m_Count.set_name("journal-count");
    m_Count.add_css_class("dim-label");
    m_Count.add_css_class("numeric");
    m_Count.set_margin_start(5);
    m_Toolbar.append(m_Count);

    m_ExportButton.set_icon_name("document-save-as-symbolic");
    m_ExportButton.set_tooltip_text(_("Export to CSV file..."));
    m_ExportButton.set_action_name("journal.export");
    m_Toolbar.append(m_ExportButton);
    append(m_Toolbar);
}

void CJournalPage::_BuildList()
{
    m_pSelection = Gtk::SingleSelection::create(m_pModel);
    // No row is selected until the operator picks one, and none may be chosen again; with nothing
    // selected, the row actions are disabled.
    m_pSelection->set_autoselect(false);
    m_pSelection->set_can_unselect(true);
    m_pSelection->signal_selection_changed().connect([this](guint, guint) { _UpdateActions(); });
    // Any insert, removal or reset of rows updates the count, the placeholder and which actions
    // can be used.
    m_pModel->signal_items_changed().connect([this](guint, guint, guint) { _ShowState(); });

    const char* const titles[COLUMN_COUNT] = {N_("Time"),  N_("Card"),   N_("Card number"),
                                              N_("Key"),   N_("Format"), N_("Where"),
                                              N_("Result"), N_("Memory"), N_("Reader")};
    // The titles above are only marked for translation; they are translated here when each column
    // is made.
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
        m_Columns.push_back(_MakeColumn(static_cast<EColumn>(i), _(titles[i])));
        m_View.append_column(m_Columns.back());
    }
    m_View.add_css_class("data-table");
    m_View.set_show_column_separators(true);
    m_View.set_model(m_pSelection);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            const bool control = (state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK;
            // The keyval is lowered so that Ctrl+C and Ctrl+F also match with Shift or Caps Lock
            // on; returning true stops the key from going any further.
            if (control && gdk_keyval_to_lower(keyval) == GDK_KEY_c) {
                _CopyKey();
                return true;
            }
            if (control && gdk_keyval_to_lower(keyval) == GDK_KEY_f) {
                m_Search.grab_focus();
                return true;
            }
            return false;
        },
        false);
    m_View.add_controller(keys);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect(sigc::mem_fun(*this, &CJournalPage::on_popup_button_pressed));
    m_View.add_controller(click);

    m_Scroll.set_child(m_View);
    m_Scroll.set_expand(true);
    m_Placeholder.set_name("journal-placeholder");
    m_Placeholder.add_css_class("dim-label");
    m_Placeholder.set_wrap(true);
    m_Placeholder.set_justify(Gtk::Justification::CENTER);
    // The placeholder lies over the list and must not take the clicks meant for the rows below it.
    m_Placeholder.set_can_target(false);
    m_Placeholder.set_halign(Gtk::Align::CENTER);
    m_Placeholder.set_valign(Gtk::Align::CENTER);
    m_ListOverlay.set_child(m_Scroll);
    m_ListOverlay.add_overlay(m_Placeholder);
    append(m_ListOverlay);
}

void CJournalPage::_BuildActions()
{
    m_pActions = Gio::SimpleActionGroup::create();
    m_pActions->add_action("copy-key", [this] { _CopyKey(); });
    m_pActions->add_action("type-again", [this] { _TypeAgain(); });
    m_pActions->add_action("show-card", [this] {
        if (const auto row = _Selected())
            ShowCard(row->Entry().cardNumber);
    });
    m_pActions->add_action("export", [this] { _ShowFileChooser(); });
    // "today" and "failures" keep their on or off state in the action. Each activation reads that
    // state, stores its opposite, and then filters again.
    for (const char* name : {"today", "failures"})
        m_pActions->add_action_bool(name, [this, name] {
            bool state = false;
            m_pActions->lookup_action(name)->get_state(state);
            std::dynamic_pointer_cast<Gio::SimpleAction>(m_pActions->lookup_action(name))
                ->set_state(Glib::Variant<bool>::create(!state));
            _ApplyFilter();
        });
    // Put on the window so that the "journal.*" names of the buttons and menu items resolve to
    // these actions.
    m_Window.insert_action_group("journal", m_pActions);
    _UpdateActions();
}

void CJournalPage::_BuildContextMenu()
{
    auto rowSection = Gio::Menu::create();
    auto copy = Gio::MenuItem::create(_("Copy the key"), "journal.copy-key");
    // Shown only: the list's own key handler copies, so that Ctrl+C in the search entry still copies its text.
    copy->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create("<Primary>c"));
    rowSection->append_item(copy);
    rowSection->append(_("Type it again"), "journal.type-again");
    rowSection->append(_("Show all transfers of this card"), "journal.show-card");
    auto exportSection = Gio::Menu::create();
    exportSection->append(_("Export to CSV file..."), "journal.export");
    auto menu = Gio::Menu::create();
    menu->append_section(rowSection);
    menu->append_section(exportSection);
    m_pContextMenu = std::make_unique<Gtk::PopoverMenu>(menu);
    m_pContextMenu->set_has_arrow(false);
    m_pContextMenu->set_parent(m_View);
}

void CJournalPage::SetJournal(CTransferJournal* journal)
{
    m_pJournal = journal;
    // This is set even for a null journal, so that _ShowState then says the journal cannot be
    // read.
    m_fJournalTried = true;
    m_fStale = false;
    m_pModel->Reset(journal, m_pModel->GetFilter());
}

void CJournalPage::Refresh()
{
    // A hidden page reads nothing; the map handler set up in Build refreshes it once it is shown.
    if (!get_mapped()) {
        m_fStale = true;
        return;
    }
    m_fStale = false;
    // "Today" ends at midnight: a list kept open overnight starts the new day empty.
    const SJournalFilter& filter = m_pModel->GetFilter();
    // sinceMs is only set by "Today". A start that is not today's any more is rebuilt by
    // _ApplyFilter, and because the filter differs, the model is reset.
    if (filter.sinceMs && *filter.sinceMs != JournalDayStartMs(JournalNowMs())) {
        _ApplyFilter();
        return;
    }
    // An operator at the top of the list sees the new rows come; one further down keeps the rows
    // being looked at.
    const auto adjustment = m_Scroll.get_vadjustment();
    // Whether the list is at the top is taken before the refresh, because the rows added at the
    // top can move the scroll value away from the top.
    const bool atTop = adjustment->get_value() <= adjustment->get_lower();
    m_pModel->Refresh();
    if (atTop)
        adjustment->set_value(adjustment->get_lower());
}

void CJournalPage::ShowCard(const std::string& cardNumber)
{
    m_sCard = cardNumber;
    m_CardLabel.set_text(cardNumber);
    m_CardButton.set_visible(!cardNumber.empty());
    _ApplyFilter();
}

void CJournalPage::_ApplyFilter()
{
    SJournalFilter filter;
    filter.text = m_Search.get_text();
    filter.cardNumber = m_sCard;
    bool today = false, failures = false;
    m_pActions->lookup_action("today")->get_state(today);
    m_pActions->lookup_action("failures")->get_state(failures);
    if (today)
        filter.sinceMs = JournalDayStartMs(JournalNowMs());
    filter.failuresOnly = failures;
    const SJournalFilter& shown = m_pModel->GetFilter();
    // The filters are compared field by field: the text, the card, the day start and the failures
    // flag.
    const bool same = filter.text == shown.text && filter.cardNumber == shown.cardNumber &&
                      filter.sinceMs == shown.sinceMs && filter.failuresOnly == shown.failuresOnly;
    // The search entry also reports a search when nothing in it changed.
    if (same && !m_fStale)
        return;
    // A reset reads the journal anew, which also takes care of any refresh that was still pending.
    m_fStale = false;
    m_pModel->Reset(m_pJournal, filter);
}

void CJournalPage::_ShowState()
{
    const guint count = m_pModel->get_n_items();
    m_Count.set_text(Glib::ustring::sprintf(_("Transfers: %s"), std::to_string(count)));
    // An unreadable journal (none at all, or a read error) comes before an empty one. The empty
    // message depends on whether any filter is set.
    Glib::ustring placeholder;
    // Nothing is said before the window has tried to open the journal.
    if (m_fJournalTried && (m_pJournal == nullptr || !m_pModel->GetError().empty()))
        placeholder = _("The transfer journal cannot be read.");
    else if (m_fJournalTried && count == 0)
        placeholder = _Unfiltered() ? _("No transfers yet") : _("No transfers match");
    m_Placeholder.set_text(placeholder);
    m_Placeholder.set_visible(!placeholder.empty());
    _UpdateActions();
}

bool CJournalPage::_Unfiltered() const
{
    const SJournalFilter& f = m_pModel->GetFilter();
    return f.text.empty() && f.cardNumber.empty() && !f.sinceMs && !f.failuresOnly;
}

Glib::ustring CJournalPage::GetPlaceholderText() const
{
    // Gives an empty text while the placeholder is hidden, as it is whenever rows are shown.
    return m_Placeholder.get_visible() ? m_Placeholder.get_text() : Glib::ustring();
}

Glib::RefPtr<CJournalRow> CJournalPage::_Selected() const
{
    const guint position = m_pSelection->get_selected();
    // Gives null when nothing is selected. For a row pruned since the count, GetRow gives a blank
    // row instead.
    return position == GTK_INVALID_LIST_POSITION ? nullptr : m_pModel->GetRow(position);
}

void CJournalPage::_UpdateActions()
{
    if (!m_pActions)
        return;
    const auto row = _Selected();
    // Without key texts kept there is nothing to copy or type.
    const bool key = row && !row->Entry().keyText.empty();
    auto enable = [this](const char* name, bool on) {
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(m_pActions->lookup_action(name)))
            action->set_enabled(on);
    };
    enable("copy-key", key);
    enable("type-again", key);
    enable("show-card", row && !row->Entry().cardNumber.empty());
    // Export needs an open journal reference and at least one row under the current filter.
    enable("export", m_pJournal != nullptr && m_pModel->get_n_items() > 0);
}

void CJournalPage::on_popup_button_pressed(int, double x, double y)
{
    // The row under the pointer is the one the menu works on.
    for (Gtk::Widget* widget = m_View.pick(x, y); widget != nullptr && widget != &m_View;
         widget = widget->get_parent()) {
        // The walk goes up from the widget under the pointer to the view until it meets a cell in
        // m_CellItems. That cell's list item gives the row to select.
        const auto found = m_CellItems.find(widget);
        if (found == m_CellItems.end())
            continue;
        const guint position = found->second->get_position();
        // A list item that holds no row at the moment leaves the selection as it is.
        if (position != GTK_INVALID_LIST_POSITION)
            m_pSelection->set_selected(position);
        break;
    }
    if (!m_pContextMenu)
        return;
    // The gesture and the popover both belong to m_View, so the click coordinates place the menu
    // directly at the pointer.
    m_pContextMenu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    m_pContextMenu->popup();
}
