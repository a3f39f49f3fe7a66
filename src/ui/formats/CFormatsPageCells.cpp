#include "ui/formats/CFormatsPage.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/numericsorter.h>
#include <gtkmm/stringsorter.h>

#include "core/VisibleText.h"
#include "ui/widgets/CStarView.h"
#include "ui/window/AppGlobals.h"

namespace {

// The names tests and tools find the cells by.
const char* const kCellNames[CFormatsPage::COLUMN_COUNT] = {"star",    "n",       "choice", "title",
                                                            "lastkey", "pattern", "params"};

// How wide the text columns start, in characters.
const int kCellWidthChars[CFormatsPage::COLUMN_COUNT] = {0, 0, 0, 32, 20, 18, 24};
constexpr int kTitleWidthChars = 18;

Glib::RefPtr<CFmt> _Format(Gtk::ListItem& item)
{
    return std::dynamic_pointer_cast<CFmt>(item.get_item());
}

Glib::RefPtr<Gtk::Expression<Glib::ustring>> _Text(Glib::ustring (CFmt::*get)() const)
{
    return Gtk::ClosureExpression<Glib::ustring>::create([get](const Glib::RefPtr<Glib::ObjectBase>& item) {
        const auto format = std::dynamic_pointer_cast<CFmt>(item);
        return format ? ((*format).*get)() : Glib::ustring();
    });
}

Glib::RefPtr<Gtk::Sorter> _Sorter(CFormatsPage::EColumn column)
{
    switch (column) {
    case CFormatsPage::COLUMN_FAVORITE:
        return Gtk::NumericSorter<bool>::create(
            Gtk::ClosureExpression<bool>::create([](const Glib::RefPtr<Glib::ObjectBase>& item) {
                const auto format = std::dynamic_pointer_cast<CFmt>(item);
                return format && format->GetFavorites();
            }));
    case CFormatsPage::COLUMN_TITLE:
        return Gtk::StringSorter::create(_Text(&CFmt::GetTitle));
    case CFormatsPage::COLUMN_LASTKEY:
        return Gtk::StringSorter::create(
            Gtk::ClosureExpression<Glib::ustring>::create([](const Glib::RefPtr<Glib::ObjectBase>& item) {
                const auto format = std::dynamic_pointer_cast<CFmt>(item);
                if (!format || !g_AppSet)
                    return Glib::ustring();
                return Glib::ustring(format->GetLastKey(g_AppSet->GetLastCardUid()));
            }));
    case CFormatsPage::COLUMN_PATTERN:
        return Gtk::StringSorter::create(_Text(&CFmt::GetPattern));
    case CFormatsPage::COLUMN_PARAMS:
        return Gtk::StringSorter::create(_Text(&CFmt::GetParams));
    default:
        return {};
    }
}

// What a cell draws: a text of megabytes would take the renderer seconds and gigabytes, and a
// title's hidden direction controls could show one word as another.
constexpr std::size_t kMaxCellChars = 256;

Glib::ustring _CellText(const Glib::ustring& text)
{
    return ShownText(text.raw(), kMaxCellChars);
}

// Parameters of several lines show their first one; the dots say that there is more.
Glib::ustring _FirstLine(const Glib::ustring& text)
{
    const auto end = text.raw().find('\n');
    if (end == std::string::npos)
        return _CellText(text);
    std::string line = text.raw().substr(0, end);
    // The presets end their lines with a carriage return too, which a label would show as a box.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A line cut short already ends in its own dots.
    bool cut = false;
    const std::string shown = ShownText(line, kMaxCellChars, &cut);
    return cut ? shown : shown + "...";
}

std::optional<Glib::ustring> _BoundCellText(const Glib::ustring& text)
{
    return _CellText(text);
}

} // namespace

Glib::RefPtr<Gtk::ColumnViewColumn> CFormatsPage::_MakeColumn(EColumn column, const Glib::ustring& title)
{
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this, column](const Glib::RefPtr<Gtk::ListItem>& item) { _SetupCell(column, item); });
    factory->signal_bind().connect([this, column](const Glib::RefPtr<Gtk::ListItem>& item) { _BindCell(column, item); });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) { _UnbindCell(item); });
    auto result = Gtk::ColumnViewColumn::create(title, factory);
    result->set_sorter(_Sorter(column));
    const bool resizable = column >= COLUMN_TITLE;
    result->set_resizable(resizable);
    result->set_expand(column == COLUMN_TITLE || column == COLUMN_PARAMS);
    return result;
}

void CFormatsPage::_SetupCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item)
{
    // The list item owns its cell; a raw pointer in the cell's handlers keeps no cycle alive.
    Gtk::ListItem* listItem = item.get();
    Gtk::Widget* cell = nullptr;
    switch (column) {
    case COLUMN_FAVORITE: {
        auto* star = Gtk::make_managed<CStarView>();
        star->SetImages(m_pStars);
        star->set_size_request(24, 24);
        star->signal_clicked().connect([this, listItem] { on_favorites_toggle(listItem); });
        cell = star;
        break;
    }
    case COLUMN_CHOICE: {
        auto* check = Gtk::make_managed<Gtk::CheckButton>();
        check->set_focusable(false);
        check->set_focus_on_click(false);
        check->set_halign(Gtk::Align::CENTER);
        check->signal_toggled().connect([this, listItem, check] { on_choice_toggle(listItem, check); });
        cell = check;
        break;
    }
    case COLUMN_N: {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_halign(Gtk::Align::END);
        cell = label;
        break;
    }
    default: {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_halign(Gtk::Align::START);
        // A long title or key must not push the other columns out of sight; the columns can be
        // widened to show all of it.
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_max_width_chars(kCellWidthChars[column]);
        // The title tells the formats apart: at the window's default size it keeps room for it.
        if (column == COLUMN_TITLE) {
            label->set_width_chars(kTitleWidthChars);
            label->set_xalign(0);
        }
        cell = label;
        break;
    }
    }
    cell->set_name(kCellNames[column]);
    item->set_child(*cell);
}

void CFormatsPage::_BindCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item)
{
    const auto format = _Format(*item);
    if (!format)
        return;
    SCellLinks& links = m_CellLinks[item->gobj()];
    Gtk::Widget* cell = item->get_child();
    using Flags = Glib::Binding::Flags;
    switch (column) {
    case COLUMN_FAVORITE:
        links.binding = Glib::Binding::bind_property(format->property_favorites(),
                                                     static_cast<CStarView*>(cell)->property_checked(),
                                                     Flags::SYNC_CREATE);
        break;
    case COLUMN_N:
        links.number = static_cast<Gtk::Label*>(cell);
        m_pNumbers->Show(*links.number, format);
        break;
    case COLUMN_CHOICE: {
        const gint64 id = format->GetId();
        ++m_nChoiceGuard;
        links.binding = Glib::Binding::bind_property(
            m_propSelectedFormatId.get_proxy(), static_cast<Gtk::CheckButton*>(cell)->property_active(),
            Flags::SYNC_CREATE, [id](const gint64& selected) -> std::optional<bool> { return selected == id; });
        --m_nChoiceGuard;
        break;
    }
    case COLUMN_TITLE:
        links.binding = Glib::Binding::bind_property(format->property_title(),
                                                     static_cast<Gtk::Label*>(cell)->property_label(),
                                                     Flags::SYNC_CREATE, &_BoundCellText);
        break;
    case COLUMN_LASTKEY: {
        auto* label = static_cast<Gtk::Label*>(cell);
        CFmt* raw = format.get();
        auto refresh = [label, raw] {
            if (g_AppSet)
                label->set_text(_CellText(raw->GetLastKey(g_AppSet->GetLastCardUid())));
        };
        refresh();
        links.connection = format->property_last_key().signal_changed().connect(refresh);
        break;
    }
    case COLUMN_PATTERN:
        links.binding = Glib::Binding::bind_property(format->property_pattern(),
                                                     static_cast<Gtk::Label*>(cell)->property_label(),
                                                     Flags::SYNC_CREATE, &_BoundCellText);
        break;
    case COLUMN_PARAMS:
        links.binding = Glib::Binding::bind_property(
            format->property_params(), static_cast<Gtk::Label*>(cell)->property_label(), Flags::SYNC_CREATE,
            [](const Glib::ustring& params) -> std::optional<Glib::ustring> { return _FirstLine(params); });
        break;
    default:
        break;
    }
}

void CFormatsPage::_UnbindCell(const Glib::RefPtr<Gtk::ListItem>& item)
{
    const auto found = m_CellLinks.find(item->gobj());
    if (found == m_CellLinks.end())
        return;
    if (found->second.binding)
        found->second.binding->unbind();
    found->second.connection.disconnect();
    if (found->second.number)
        m_pNumbers->Forget(*found->second.number);
    m_CellLinks.erase(found);
}

void CFormatsPage::SelectFormatId(gint64 id)
{
    // A key the administrator locked keeps its value; the column shows what is really stored.
    if (id != g_AppSet->GetFormatId() && !g_AppSet->SetFormatId(id))
        id = g_AppSet->GetFormatId();
    ++m_nChoiceGuard;
    m_propSelectedFormatId.set_value(id);
    --m_nChoiceGuard;
}

void CFormatsPage::on_choice_toggle(Gtk::ListItem* item, Gtk::CheckButton* check)
{
    if (m_nChoiceGuard > 0)
        return;
    const auto format = _Format(*item);
    if (!format)
        return;
    const gint64 id = format->GetId();
    if (check->get_active()) {
        if (id != GetSelectedFormatId() || id != g_AppSet->GetFormatId())
            SelectFormatId(id);
    }
    // A choice is changed by choosing another format, never taken back, so no button stays
    // cleared while a format is in use; a refused choice leaves its button clear.
    const bool chosen = id == GetSelectedFormatId();
    if (check->get_active() != chosen) {
        ++m_nChoiceGuard;
        check->set_active(chosen);
        --m_nChoiceGuard;
    }
}

void CFormatsPage::on_favorites_toggle(Gtk::ListItem* item)
{
    const auto format = _Format(*item);
    if (!format)
        return;
    try {
        g_Db->SetFormatFavorites(format, !format->GetFavorites());
        g_Db->NotifyObservers();
    } catch (const std::exception& e) {
        MessageDialog(e.what(), Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
    }
}
