#include "ui/journal/CJournalPage.h"

#include <gtkmm/columnviewcolumn.h>
#include <gtkmm/image.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/tooltip.h>
#include <pangomm/layout.h>

#include "core/VisibleText.h"
#include "core/i18n.h"
#include "ui/journal/JournalText.h"

namespace {

// The names tests and tools find the cells by.
const char* const kCellNames[CJournalPage::COLUMN_COUNT] = {"time",  "card-type", "card-number",
                                                            "key",   "format",    "where",
                                                            "result", "memory",   "reader"};

// How wide each text is at least and how wide it may grow before it is cut, in characters: a time
// (of figures, narrower than the average character) and the card numbers of 7-byte identifiers
// whole, most card types and format titles, the result with a remark on an earlier transfer. The
// list scrolls sideways when the window is narrower; the columns can be widened, and a cut text is
// read whole from its tooltip.
struct SCellWidth {
    int chars;
    int maxChars;
};
const SCellWidth kCellWidths[CJournalPage::COLUMN_COUNT] = {
    {17, 19}, {16, 31}, {14, 46}, {10, 32}, {14, 32}, {9, 12}, {28, 80}, {8, 46}, {14, 48},
};

// What a cell draws of a text from a reader, a card or a file: at most this much, made visible.
constexpr std::size_t kMaxCellChars = 256;

Glib::ustring _Shown(const std::string& text)
{
    return ShownText(text, kMaxCellChars);
}

bool _Monospace(CJournalPage::EColumn column)
{
    return column == CJournalPage::COLUMN_CARD_NUMBER || column == CJournalPage::COLUMN_MEMORY ||
           column == CJournalPage::COLUMN_KEY;
}

Gtk::Label& _NewLabel(CJournalPage::EColumn column)
{
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_xalign(0);
    label->set_width_chars(kCellWidths[column].chars);
    label->set_max_width_chars(kCellWidths[column].maxChars);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_single_line_mode(true);
    if (_Monospace(column))
        label->add_css_class("monospace");
    // Figures of one width keep the times and counts of the rows under each other.
    if (column == CJournalPage::COLUMN_TIME)
        label->add_css_class("numeric");
    // A cut text is read whole from its tooltip. Asked for when the pointer rests on the cell:
    // a tooltip text set on every bind would query the pointer from the display server each time.
    label->set_has_tooltip(true);
    label->signal_query_tooltip().connect(
        [label](int, int, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            if (!label->get_layout()->is_ellipsized())
                return false;
            tooltip->set_text(label->get_text());
            return true;
        },
        false);
    return *label;
}

} // namespace

Glib::RefPtr<Gtk::ColumnViewColumn> CJournalPage::_MakeColumn(EColumn column, const Glib::ustring& title)
{
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this, column](const Glib::RefPtr<Gtk::ListItem>& item) { _SetupCell(column, item); });
    factory->signal_bind().connect([this, column](const Glib::RefPtr<Gtk::ListItem>& item) { _BindCell(column, item); });
    factory->signal_teardown().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (Gtk::Widget* cell = item->get_child())
            m_CellItems.erase(cell);
    });
    auto result = Gtk::ColumnViewColumn::create(title, factory);
    result->set_resizable(true);
    // The result takes the room left: a reason is the longest text most rows hold.
    result->set_expand(column == COLUMN_RESULT);
    return result;
}

void CJournalPage::_SetupCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item)
{
    Gtk::Widget* cell = nullptr;
    if (column == COLUMN_RESULT) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_name("result-icon");
        box->append(*icon);
        Gtk::Label& text = _NewLabel(column);
        text.set_name("result-text");
        box->append(text);
        cell = box;
    } else {
        cell = &_NewLabel(column);
    }
    cell->set_name(kCellNames[column]);
    m_CellItems[cell] = item.get();
    item->set_child(*cell);
}

void CJournalPage::_BindCell(EColumn column, const Glib::RefPtr<Gtk::ListItem>& item)
{
    const auto row = std::dynamic_pointer_cast<CJournalRow>(item->get_item());
    if (!row)
        return;
    const SJournalEntry& e = row->Entry();
    Gtk::Widget* cell = item->get_child();
    if (column == COLUMN_RESULT) {
        auto* icon = static_cast<Gtk::Image*>(cell->get_first_child());
        auto* text = static_cast<Gtk::Label*>(icon->get_next_sibling());
        // A row stood in for one pruned since it was counted shows nothing.
        const bool blank = e.id == 0;
        if (blank)
            icon->clear();
        else
            icon->set_from_icon_name(e.success ? "emblem-ok-symbolic" : "dialog-error-symbolic");
        for (const char* name : {"ks-ready", "ks-error"})
            icon->remove_css_class(name);
        if (!blank)
            icon->add_css_class(e.success ? "ks-ready" : "ks-error");
        const Glib::ustring result = blank ? Glib::ustring() : _Shown(JournalResultText(e));
        // One label, so that the remark on an earlier transfer cannot change the column's width
        // as the rows go by; it is in the status line's warning colour, so that a card enrolled
        // twice stands out in the list.
        // Beside a tick the remark says "transferred" itself.
        Glib::ustring markup = Glib::Markup::escape_text(result);
        if (row->SeenBeforeMs()) {
            const Glib::ustring seen = SeenBeforeText(*row->SeenBeforeMs());
            const Glib::ustring remark = "<span foreground=\"#c64600\">" + Glib::Markup::escape_text(seen) + "</span>";
            markup = e.success ? remark : markup + " \u2014 " + remark;
        }
        text->set_markup(markup);
        return;
    }
    auto* label = static_cast<Gtk::Label*>(cell);
    Glib::ustring text;
    switch (column) {
    case COLUMN_TIME:
        text = e.id == 0 ? Glib::ustring() : JournalLocalTime(e.timeMs);
        break;
    case COLUMN_CARD_TYPE:
        text = _Shown(e.cardType);
        break;
    case COLUMN_CARD_NUMBER:
        text = _Shown(e.cardNumber);
        break;
    case COLUMN_MEMORY:
        text = _Shown(e.memoryData);
        break;
    case COLUMN_FORMAT:
        text = _Shown(e.formatTitle);
        break;
    case COLUMN_KEY:
        text = _Shown(e.keyText);
        break;
    case COLUMN_WHERE:
        text = e.id == 0 ? Glib::ustring() : JournalMethodText(e.method);
        break;
    case COLUMN_READER:
        text = _Shown(JournalReaderText(e));
        break;
    default:
        break;
    }
    label->set_text(text);
}
