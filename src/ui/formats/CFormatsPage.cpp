/*
 * Builds and runs the formats page: a toolbar with a search entry, and a column view fed by a
 * chain of models. The chain runs from the database list to a sort model using the view's sorter,
 * then a filter model, then a multi-selection. The filter is an every-filter holding a text
 * any-filter (title or last key) and, only while filtering is enabled, the favourites bool filter
 * as its second item. Build must run before the other methods, since they use the actions, columns
 * and filters it creates. ShowSettings and the action handlers carry values between g_AppSet and
 * the actions' states.
 */
#include "ui/formats/CFormatsPage.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <giomm/menu.h>
#include <gtkmm/builder.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/expression.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>

#include "core/i18n.h"
#include "store/CFormatsImport.h"
#include "ui/widgets/LockedSetting.h"
#include "ui/window/AppGlobals.h"

namespace {

// The settings and the action behind each column's visibility, in column order.
struct SColumnSetting {
    // Column header; "" for the favourites column. "#" is kept untranslated by _BuildList.
    const char* title;
    const char* action;
    // Member pointers called on g_AppSet to read or store the column's visibility.
    bool (CAppSettings::*get)() const;
    bool (CAppSettings::*set)(bool);
};

// Indexed by EColumn: row i describes column i, so a new column needs its row at the matching
// place. Titles are only marked with N_ here and translated when the column is made.
const SColumnSetting kColumnSettings[CFormatsPage::COLUMN_COUNT] = {
    {"", "fmt_favorite_visible", &CAppSettings::get_fmt_favorite_visible, &CAppSettings::set_fmt_favorite_visible},
    {"#", "fmt_n_visible", &CAppSettings::get_fmt_n_visible, &CAppSettings::set_fmt_n_visible},
    {N_("Choice"), "fmt_choice_visible", &CAppSettings::get_fmt_choice_visible,
     &CAppSettings::set_fmt_choice_visible},
    {N_("Title"), "fmt_title_visible", &CAppSettings::get_fmt_title_visible, &CAppSettings::set_fmt_title_visible},
    {N_("Last key"), "fmt_lastkey_visible", &CAppSettings::get_fmt_lastkey_visible,
     &CAppSettings::set_fmt_lastkey_visible},
    {N_("Pattern"), "fmt_pattern_visible", &CAppSettings::get_fmt_pattern_visible,
     &CAppSettings::set_fmt_pattern_visible},
    {N_("Parameters"), "fmt_parameters_visible", &CAppSettings::get_fmt_parameters_visible,
     &CAppSettings::set_fmt_parameters_visible},
};

// The three boolean filter actions. _FilterSetting maps each to its setting, and any other name
// falls to show_regular.
const char* const kFilterActions[] = {"filter_enabled", "show_favorites", "show_regular"};

// Null for an item that is not a CFmt. Each expression below turns that into an empty string or
// false.
Glib::RefPtr<CFmt> _Format(const Glib::RefPtr<Glib::ObjectBase>& item)
{
    return std::dynamic_pointer_cast<CFmt>(item);
}

// Wraps a CFmt getter as a string expression for a StringFilter. The member pointer is captured by
// value, so one helper serves any getter.
Glib::RefPtr<Gtk::Expression<Glib::ustring>> _TextExpression(Glib::ustring (CFmt::*get)() const)
{
    return Gtk::ClosureExpression<Glib::ustring>::create([get](const Glib::RefPtr<Glib::ObjectBase>& item) {
        const auto format = _Format(item);
        return format ? ((*format).*get)() : Glib::ustring();
    });
}

// Each format's last key for the settings' current last card uid. While g_AppSet is absent the
// value is empty, so the filter never reaches through a null pointer.
Glib::RefPtr<Gtk::Expression<Glib::ustring>> _LastKeyExpression()
{
    return Gtk::ClosureExpression<Glib::ustring>::create([](const Glib::RefPtr<Glib::ObjectBase>& item) {
        const auto format = _Format(item);
        if (!format || !g_AppSet)
            return Glib::ustring();
        return Glib::ustring(format->GetLastKey(g_AppSet->GetLastCardUid()));
    });
}

// Reads the settings each time it is evaluated: a fresh copy set on the filter makes the list
// filtered again with the settings of the moment.
Glib::RefPtr<Gtk::Expression<bool>> _FavoritesExpression()
{
    return Gtk::ClosureExpression<bool>::create([](const Glib::RefPtr<Glib::ObjectBase>& item) {
        const auto format = _Format(item);
        if (!format || !g_AppSet)
            return false;
        // Favourites pass while show_favorites is on, the others while show_regular is on. For
        // example, both off hides every row whenever filtering is enabled.
        return format->GetFavorites() ? g_AppSet->GetShowFavorites() : g_AppSet->GetShowRegular();
    });
}

// Reads g_AppSet without a null check, so it may only be called once the settings exist.
bool _FilterSetting(const Glib::ustring& action)
{
    if (action == "filter_enabled")
        return g_AppSet->GetFilterEnabled();
    if (action == "show_favorites")
        return g_AppSet->GetShowFavorites();
    return g_AppSet->GetShowRegular();
}

} // namespace

// The ObjectBase name gives the page a type of its own so that "selected-format-id" can be
// installed as a property, starting at 0. Nothing else is built until Build.
CFormatsPage::CFormatsPage(Gtk::Window& window) :
    Glib::ObjectBase("CFormatsPage"),
    Gtk::Box(Gtk::Orientation::VERTICAL),
    m_Window(window),
    m_propSelectedFormatId(*this, "selected-format-id", 0)
{
}

CFormatsPage::~CFormatsPage()
{
    // An import still running stores nothing: it is cancelled and waited for.
    m_ImportPoll.disconnect();
    // The poll is disconnected first, because a pending timeout would otherwise call _PollImport
    // on the now null m_pImport.
    m_pImport.reset();
    // The dialogs die with their unique_ptr members after this body runs, so their hide signals
    // must no longer reach this page.
    m_FormatDialogHide.disconnect();
    m_KeyDialogHide.disconnect();
    // The popover was parented to the view and has to be unparented before the view is destroyed.
    if (m_pContextMenu)
        m_pContextMenu->unparent();
    // The cells are unbound now, while everything they hold on to is still here.
    m_View.set_model({});
    // A window that lives on must no longer reach this page through its actions; a destroyed
    // one has dropped them already.
    if (m_Window.gobj() != nullptr)
        m_Window.insert_action_group("popup", {});
}

void CFormatsPage::Build(const Glib::RefPtr<Gtk::Application>& app)
{
    _BuildToolbar();
    _BuildList();
    _BuildActions(app);
    _BuildContextMenu();
    ShowSettings();
}

void CFormatsPage::ShowSettings()
{
    // The guard is raised so that the "Choice" buttons, rebound from the property, report nothing
    // and do not write the value back as an operator's choice.
    if (GetSelectedFormatId() != g_AppSet->GetFormatId()) {
        ++m_nChoiceGuard;
        m_propSelectedFormatId.set_value(g_AppSet->GetFormatId());
        --m_nChoiceGuard;
    }
    // Both the column and its toggle action follow the setting, so a menu check mark matches what
    // is shown.
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
        const bool visible = (g_AppSet.get()->*kColumnSettings[i].get)();
        m_Columns[i]->set_visible(visible);
        if (auto action =
                std::dynamic_pointer_cast<Gio::SimpleAction>(m_pActions->lookup_action(kColumnSettings[i].action)))
            action->set_state(Glib::Variant<bool>::create(visible));
    }
    OnFilterSettingsChanged();
    _ShowReadOnly();
}

void CFormatsPage::_ShowReadOnly()
{
    // Only enabled state changes: the actions stay in the group, so accelerators and menus find
    // them dimmed rather than missing.
    const bool readOnly = g_AppSet->GetFormatsReadOnly();
    // The buttons and menu items of these actions dim with them. Export, favourites and the
    // choice of the format in use stay the operator's.
    for (const char* name : {"add", "change", "delete", "importcsv", "importpresets"})
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(m_pActions->lookup_action(name)))
            action->set_enabled(!readOnly);
    m_ReadOnlyNote.set_visible(readOnly);
}

void CFormatsPage::_BuildToolbar()
{
    Glib::RefPtr<Gtk::Builder> builder;
    try {
        builder = Gtk::Builder::create_from_resource("/toolbar/toolbar.ui");
    } catch (const Glib::Error& e) {
        std::cerr << "Building toolbar failed: " << e.what() << std::endl;
        // Without the resource the page has no toolbar and no search entry. The code that uses
        // m_pSearchEntry checks it for null.
        return;
    }
    if (auto* toolbar = builder->get_widget<Gtk::Box>("toolbar"))
        append(*toolbar);
    // The buttons' images are SVG, as the stars are (see CStarImages): read when the page is first
    // shown.
    std::vector<std::pair<Gtk::Image*, const char*>> images;
    // Each image is found as image_<name> and later loaded from /toolbar/<name>.svg, e.g.
    // image_add from /toolbar/add.svg.
    for (const char* name : {"add", "change", "delete", "filter"})
        if (auto* image = builder->get_widget<Gtk::Image>(std::string("image_") + name))
            images.emplace_back(image, name);
    // Disconnecting inside its own handler makes the loading run on the first map only. The vector
    // is copied into the lambda because the local one ends here.
    m_ToolbarImagesOnMap = signal_map().connect([this, images] {
        m_ToolbarImagesOnMap.disconnect();
        for (const auto& [image, name] : images)
            image->set_from_resource(std::string("/toolbar/") + name + ".svg");
    });
    m_pSearchEntry = builder->get_widget<Gtk::SearchEntry>("searchentry");
    if (m_pSearchEntry == nullptr)
        throw std::runtime_error("No \"searchentry\" object in toolbar.ui");
    m_pSearchEntry->set_hexpand(true);
    m_pSearchEntry->signal_search_changed().connect(sigc::mem_fun(*this, &CFormatsPage::on_searchentry_format_changed));
}

void CFormatsPage::_BuildList()
{
    m_pTitleFilter = Gtk::StringFilter::create(_TextExpression(&CFmt::GetTitle));
    // Titles are typed from memory: "em-marine" must find "Em-Marine", in any script.
    m_pTitleFilter->set_ignore_case(true);
    m_pTitleFilter->set_match_mode(Gtk::StringFilter::MatchMode::SUBSTRING);
    m_pLastKeyFilter = Gtk::StringFilter::create(_LastKeyExpression());
    m_pLastKeyFilter->set_ignore_case(true);
    m_pLastKeyFilter->set_match_mode(Gtk::StringFilter::MatchMode::SUBSTRING);
    m_pTextFilter = Gtk::AnyFilter::create();
    m_pTextFilter->append(m_pTitleFilter);
    m_pTextFilter->append(m_pLastKeyFilter);
    // Not added to m_pFilter here. UpdateFormatFilter appends it as item 1 when filtering is
    // enabled.
    m_pFavoritesFilter = Gtk::BoolFilter::create(_FavoritesExpression());
    m_pFilter = Gtk::EveryFilter::create();
    m_pFilter->append(m_pTextFilter);

    // Sorting sits below filtering, so the sort model holds every format in display order and is
    // what the row numbers are taken from.
    m_pSortModel = Gtk::SortListModel::create(g_Db->GetFormatList(), m_View.get_sorter());
    m_pFilterModel = Gtk::FilterListModel::create(m_pSortModel, m_pFilter);
    m_pSelection = Gtk::MultiSelection::create(m_pFilterModel);
    // Numbered from the sort model, not the filter model, so a row keeps its "#" while a search
    // hides others.
    m_pNumbers = std::make_unique<CFormatNumbers>(m_pSortModel);
    // Any change of the filtered list may empty or refill it, so the "no match" label is checked
    // after each one.
    m_pFilterModel->signal_items_changed().connect([this](guint, guint, guint) { _ShowNoMatch(); });

    for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
        const auto column = static_cast<EColumn>(i);
        const char* title = kColumnSettings[i].title;
        // The empty title and "#" are passed as they are; every other title goes through _(),
        // since the table only marks it with N_.
        m_Columns.push_back(_MakeColumn(column, *title != '\0' && i != COLUMN_N ? _(title) : title));
        m_Columns.back()->set_visible((g_AppSet.get()->*kColumnSettings[i].get)());
        m_View.append_column(m_Columns.back());
    }
    m_View.add_css_class("data-table");
    m_View.set_model(m_pSelection);
    m_View.signal_activate().connect(sigc::mem_fun(*this, &CFormatsPage::on_formatcolumnview_activate));

    // Before the rows, which would take Return for their own activation.
    auto keys = Gtk::EventControllerKey::create();
    // Capture phase, connected before the default handler, so Return and Delete reach
    // on_format_key_pressed before a row takes them.
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &CFormatsPage::on_format_key_pressed), false);
    m_View.add_controller(keys);
    auto click = Gtk::GestureClick::create();
    // Only the secondary button starts this gesture, so primary clicks still select rows.
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect(sigc::mem_fun(*this, &CFormatsPage::on_popup_button_pressed));
    m_View.add_controller(click);

    m_Scroll.set_child(m_View);
    m_Scroll.set_expand(true);
    // Over the list, so that an empty result says why the list is blank.
    m_NoMatch.set_text(_("No formats match"));
    m_NoMatch.set_name("no-match");
    m_NoMatch.add_css_class("dim-label");
    // The label lets pointer events through to the list beneath it.
    m_NoMatch.set_can_target(false);
    m_NoMatch.set_halign(Gtk::Align::CENTER);
    m_NoMatch.set_valign(Gtk::Align::CENTER);
    m_ListOverlay.set_child(m_Scroll);
    m_ListOverlay.add_overlay(m_NoMatch);
    m_ReadOnlyNote.set_text(_("The formats are set by your administrator: they cannot be added, changed, "
                              "deleted or imported here."));
    m_ReadOnlyNote.set_name("read-only-note");
    m_ReadOnlyNote.set_tooltip_text(LockedSettingReason());
    m_ReadOnlyNote.set_wrap(true);
    m_ReadOnlyNote.set_xalign(0);
    m_ReadOnlyNote.add_css_class("dim-label");
    // Stays hidden until _ShowReadOnly, which ShowSettings runs at the end of Build, decides.
    m_ReadOnlyNote.set_visible(false);
    append(m_ReadOnlyNote);
    append(m_ListOverlay);
    // Set once for the database's content at build time; after that the items-changed handler
    // keeps it current.
    _ShowNoMatch();
}

// The label shows only when rows exist but none pass the filters. For example, 5 stored and 0
// shown shows it, while 0 stored leaves the blank list unexplained.
void CFormatsPage::_ShowNoMatch()
{
    // An empty database is no failed search: the list is blank because nothing is stored.
    m_NoMatch.set_visible(m_pFilterModel->get_n_items() == 0 && m_pSortModel->get_n_items() > 0);
}

void CFormatsPage::_BuildActions(const Glib::RefPtr<Gtk::Application>& app)
{
    m_pActions = Gio::SimpleActionGroup::create();
    m_pActions->add_action("add", [this] { ShowFormatDialog(true); });
    // "Change" with nothing selected does nothing. Otherwise the selection is copied into the
    // database marks before the dialog reads them.
    m_pActions->add_action("change", [this] {
        if (m_pSelection->get_selection()->is_empty())
            return;
        SaveFormatSel();
        ShowFormatDialog(false);
    });
    m_pActions->add_action("delete", [this] { DoDeleteFormats(true); });
    // Each filter action starts in its setting's state. name points into kFilterActions, which
    // outlives the page, so capturing the pointer is enough.
    for (const char* name : kFilterActions)
        m_pActions->add_action_bool(name, [this, name] { on_action_filter(name); }, _FilterSetting(name));
    // The column actions take their state from the columns just made, which already follow the
    // settings.
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i)
        m_pActions->add_action_bool(kColumnSettings[i].action,
                                    [this, i] { on_action_column(static_cast<EColumn>(i)); },
                                    m_Columns[i]->get_visible());
    m_pActions->add_action("importcsv", sigc::mem_fun(*this, &CFormatsPage::on_menu_importcsv_popup_generic));
    m_pActions->add_action("exportcsv", sigc::mem_fun(*this, &CFormatsPage::on_menu_exportcsv_popup_generic));
    m_pActions->add_action("importpresets",
                           sigc::mem_fun(*this, &CFormatsPage::on_menu_importpresets_popup_generic));
    m_pActions->add_action("entrykey", sigc::mem_fun(*this, &CFormatsPage::on_menu_entrykey_popup_generic));
    // Menus, the toolbar and accelerators name these as "popup.<name>", e.g. "popup.add" for
    // Ctrl+N below.
    m_Window.insert_action_group("popup", m_pActions);
    app->set_accel_for_action("popup.add", "<Primary>n");
}

void CFormatsPage::_BuildContextMenu()
{
    Glib::RefPtr<Gtk::Builder> builder;
    try {
        builder = Gtk::Builder::create_from_resource("/menuformat/menuformat.ui");
    } catch (const Glib::Error& e) {
        std::cerr << "Building menus failed: " << e.what() << std::endl;
        return;
    }
    auto menu = std::dynamic_pointer_cast<Gio::Menu>(builder->get_object("menuformat"));
    if (!menu) {
        g_warning("GMenu not found");
        return;
    }
    m_pContextMenu = std::make_unique<Gtk::PopoverMenu>(menu);
    m_pContextMenu->set_has_arrow(false);
    // Parented to the view, so the click coordinates, which are in the view's space, place the
    // menu at the pointer.
    m_pContextMenu->set_parent(m_View);
}

void CFormatsPage::OnFilterSettingsChanged()
{
    // Every filter action's state is refreshed from the settings before the filter chain is
    // rebuilt to match.
    for (const char* name : kFilterActions)
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(m_pActions->lookup_action(name)))
            action->set_state(Glib::Variant<bool>::create(_FilterSetting(name)));
    UpdateFormatFilter();
}

void CFormatsPage::on_searchentry_format_changed()
{
    const Glib::ustring text = m_pSearchEntry ? m_pSearchEntry->get_text() : Glib::ustring();
    // Both text filters get the same text. The any-filter keeps a row whose title or last key
    // contains it.
    m_pTitleFilter->set_search(text);
    m_pLastKeyFilter->set_search(text);
}

void CFormatsPage::UpdateFormatFilter()
{
    const bool enabled = g_AppSet->GetFilterEnabled();
    // The favourites filter is item 1 of m_pFilter when present. The count checks keep it from
    // being added twice and never remove the text filter at 0. For example, enabled with 1 item
    // appends it, giving 2.
    if (!enabled && m_pFilter->get_n_items() > 1)
        m_pFilter->remove(1);
    else if (enabled && m_pFilter->get_n_items() < 2)
        m_pFilter->append(m_pFavoritesFilter);
    UpdateFavoritesFilter();
}

void CFormatsPage::UpdateFavoritesFilter()
{
    // A fresh expression makes the bool filter evaluate every row again with the current show
    // settings. While filtering is off, the filter is not in the chain and is left alone.
    if (g_AppSet->GetFilterEnabled())
        m_pFavoritesFilter->set_expression(_FavoritesExpression());
}

void CFormatsPage::on_action_filter(const char* name)
{
    // The state still holds the old value, so the setting receives its inverse. The state is not
    // changed here: OnFilterSettingsChanged is what copies settings into the action states.
    bool state = false;
    m_pActions->lookup_action(name)->get_state(state);
    const Glib::ustring action = name;
    if (action == "filter_enabled")
        g_AppSet->SetFilterEnabled(!state);
    else if (action == "show_favorites")
        g_AppSet->SetShowFavorites(!state);
    else
        g_AppSet->SetShowRegular(!state);
    g_AppSet->NotifyObservers();
}

void CFormatsPage::on_action_column(EColumn column)
{
    // The column itself is toggled, not the action state; then the action state and the stored
    // setting are brought into line with it.
    const bool visible = !m_Columns[column]->get_visible();
    m_Columns[column]->set_visible(visible);
    if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(
            m_pActions->lookup_action(kColumnSettings[column].action)))
        action->set_state(Glib::Variant<bool>::create(visible));
    (g_AppSet.get()->*kColumnSettings[column].set)(visible);
}

bool CFormatsPage::on_format_key_pressed(guint keyval, guint, Gdk::ModifierType state)
{
    // Only Control, Shift and Alt count, so Lock keys do not block Ctrl+F, while Ctrl+Shift+F does
    // not match. Lower-casing catches the upper-case keyval sent under Caps Lock.
    const auto modifiers =
        state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::ALT_MASK);
    if (gdk_keyval_to_lower(keyval) == GDK_KEY_f && modifiers == Gdk::ModifierType::CONTROL_MASK) {
        if (m_pSearchEntry)
            m_pSearchEntry->grab_focus();
        return true;
    }
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        // The dialog edits the formats marked in the database, so the marks follow the list first.
        SaveFormatSel();
        ShowFormatDialog(false);
        return true;
    // Insert opens an empty dialog and needs no selection.
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
        ShowFormatDialog(true);
        return true;
    // Delete always asks first, naming the selected formats.
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        DoDeleteFormats(true);
        return true;
    default:
        // Other keys go on to the view's own handling.
        return false;
    }
}

void CFormatsPage::on_popup_button_pressed(int, double x, double y)
{
    if (!m_pContextMenu)
        return;
    // A 1×1 rectangle at the click point, so the menu opens at the pointer rather than centred on
    // the view.
    m_pContextMenu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    m_pContextMenu->popup();
}

void CFormatsPage::on_formatcolumnview_activate(guint)
{
    SaveFormatSel();
    ShowFormatDialog(false);
}

void CFormatsPage::SaveFormatSel()
{
    // Every mark is cleared first, so formats marked earlier but now filtered out of view are not
    // edited or deleted.
    g_Db->SelectAllFormats(false);
    const auto selection = m_pSelection->get_selection();
    const guint64 count = selection->get_size();
    // get_nth returns the positions of the selected rows in the filtered list. The count comes as
    // guint64 from get_size and is cast back to the guint that get_nth takes.
    for (guint64 i = 0; i < count; ++i)
        if (const auto format = _Format(m_pSelection->get_object(selection->get_nth(static_cast<guint>(i)))))
            format->SetSelected(true);
}
