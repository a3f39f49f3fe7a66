/*
 * Lets the operator enter a card by hand: its type, a size in bytes, and a number in one of four
 * notations. The size is either index 0, "Auto", which uses the size the card type implies, or an
 * explicit 1 to 16 bytes. Each drop-down handler first reads the number as currently shown and
 * then shows it again under the new choice, so a change converts the number instead of
 * reinterpreting it. m_nUpdating mutes the handlers while the code sets selections itself. OK
 * succeeds only when DoApply parses the number and it fits the size; then the dialog is marked
 * accepted and hidden.
 */
#include "ui/dialogs/CKeyDialog.h"

#include <algorithm>
#include <cstdio>

#include <gtkmm/label.h>

#include "core/KeyNumber.h"
#include "core/i18n.h"
#include "ui/dialogs/CloseOnEscape.h"
#include "ui/window/AppGlobals.h"

namespace {

// Largest explicit size. The items 1..16 follow "Auto" at index 0, so an index equals its byte
// count.
constexpr int kMaxSizeIndex = 16;

void _AddField(Gtk::Grid& grid, const Glib::ustring& label, Gtk::Widget& widget, int row)
{
    auto* caption = Gtk::make_managed<Gtk::Label>(label);
    caption->set_halign(Gtk::Align::END);
    grid.attach(*caption, 0, row);
    widget.set_hexpand(true);
    grid.attach(widget, 1, row);
}

Glib::ustring _AutoSizeText(int size)
{
    return Glib::ustring::sprintf(_("Auto [%d]"), size);
}

std::vector<Glib::ustring> _SizeItems()
{
    // Item 0 starts with the text for 4; UpdateAutoKeySize later puts in the card type's own size.
    std::vector<Glib::ustring> items{_AutoSizeText(4)};
    for (unsigned size = 1; size <= kMaxSizeIndex; ++size) {
        char buf[8];
        // Padded to width two so the names after the number line up; eight bytes hold two digits
        // and the terminator.
        std::snprintf(buf, sizeof(buf), "%2u", size);
        Glib::ustring item = buf;
        switch (size) {
        case 4:
            item += "  Mifare, Code433, Code433 Fix, Came433";
            break;
        case 5:
            item += "  Em-Marine";
            break;
        case 6:
            item += "  HID";
            break;
        case 7:
            item += "  Mifare";
            break;
        case 8:
            item += "  iCode, Temic, Dallas";
            break;
        default:
            break;
        }
        items.push_back(item);
    }
    return items;
}

} // namespace

CKeyDialog::CKeyDialog(Gtk::Window& parent, CardType type, const CardUID& key)
    : m_nCardType(type < kCardTypeCount ? type : CT_NONE), m_Key(key)
{
    if (g_AppSet)
        m_nFormat = g_AppSet->GetEditKeyFmt();
    m_nAutoSize = AutoKeySize(m_nCardType);
    // A card longer than its type's usual size (a Classic card with a 7-byte identifier) is shown
    // whole: opening the dialog and pressing OK must not cut the last card.
    if (!KeyFitsSize(m_Key, m_nAutoSize))
        m_nSizeIndex = std::min<int>(m_Key.length, kMaxSizeIndex);

    set_title(_("Key properties"));
    set_default_size(500, 250);
    set_transient_for(parent);
    set_modal(true);
    set_hide_on_close(true);
    CloseOnEscape(*this);

    m_Grid.set_row_spacing(5);
    m_Grid.set_column_spacing(5);
    m_Grid.set_margin(5);
    m_Grid.set_vexpand(true);

    // "Unknown" at position 0 and the names from index 1 on make a list position equal its
    // CardType value.
    auto types = Gtk::StringList::create({_("Unknown")});
    for (std::size_t i = 1; i < kCardTypeCount; ++i)
        types->append(kCardTypeNames[i]);
    m_TypeDropDown.set_model(types);
    m_TypeDropDown.set_name("type");
    _AddField(m_Grid, _("Key type:"), m_TypeDropDown, 0);

    m_NumberGrid.set_row_spacing(5);
    m_NumberGrid.set_column_spacing(5);
    m_NumberGrid.set_margin(5);
    m_SizeList = Gtk::StringList::create(_SizeItems());
    m_SizeDropDown.set_model(m_SizeList);
    m_SizeDropDown.set_name("size");
    _AddField(m_NumberGrid, _("Size (bytes):"), m_SizeDropDown, 0);
    m_NumberEntry.set_name("number");
    m_NumberEntry.set_activates_default(true);
    _AddField(m_NumberGrid, _("Number:"), m_NumberEntry, 1);
    m_FormatDropDown.set_model(Gtk::StringList::create({_("Em-Marine"), _("HID"), _("Hexadecimal"), _("Decimal")}));
    m_FormatDropDown.set_name("format");
    _AddField(m_NumberGrid, _("Input format:"), m_FormatDropDown, 2);
    m_NumberFrame.set_label(_("Key number"));
    m_NumberFrame.set_child(m_NumberGrid);
    m_Grid.attach(m_NumberFrame, 0, 1, 2, 1);

    m_OkButton.set_label(_("OK"));
    m_OkButton.set_name("ok");
    m_CancelButton.set_label(_("Cancel"));
    m_CancelButton.set_name("cancel");
    m_ButtonBox.set_spacing(5);
    m_ButtonBox.set_margin(5);
    m_ButtonBox.set_halign(Gtk::Align::END);
    m_ButtonBox.append(m_OkButton);
    m_ButtonBox.append(m_CancelButton);

    m_Content.append(m_Grid);
    m_Content.append(m_ButtonBox);
    set_child(m_Content);
    set_default_widget(m_OkButton);

    // The handlers are connected only below, so setting these selections calls none of them.
    ++m_nUpdating;
    m_TypeDropDown.set_selected(m_nCardType);
    UpdateAutoKeySize();
    m_SizeDropDown.set_selected(static_cast<guint>(m_nSizeIndex));
    // The notation values start at 1 and the list positions at 0.
    m_FormatDropDown.set_selected(m_nFormat - 1);
    DoUpdateKeyNumData(false);
    --m_nUpdating;

    m_TypeDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CKeyDialog::on_dropdown_type_selected_changed));
    m_SizeDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CKeyDialog::on_dropdown_size_selected_changed));
    m_FormatDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CKeyDialog::on_dropdown_format_selected_changed));
    m_OkButton.signal_clicked().connect(sigc::mem_fun(*this, &CKeyDialog::on_button_ok));
    m_CancelButton.signal_clicked().connect(sigc::mem_fun(*this, &CKeyDialog::on_button_cancel));
}

void CKeyDialog::UpdateAutoKeySize()
{
    m_nAutoSize = AutoKeySize(m_nCardType);
    ++m_nUpdating;
    const guint selected = m_SizeDropDown.get_selected();
    // Only the "Auto" text is replaced; replacing an item can change the selection, so it is saved
    // and put back.
    m_SizeList->splice(0, 1, {_AutoSizeText(m_nAutoSize)});
    m_SizeDropDown.set_selected(selected);
    --m_nUpdating;
}

bool CKeyDialog::DoUpdateKeyNumData(bool save, std::string* error)
{
    if (save) {
        const std::string text = m_NumberEntry.get_text();
        // An empty entry means an empty key, not an error.
        if (text.empty()) {
            m_Key = CardUID();
            return true;
        }
        return TryStrToKeyNum(text, m_nFormat, m_Key, error);
    }
    // The key is brought to the wanted size first, so the entry shows it at the size the drop-down
    // names.
    SetKeySize(m_Key, _WantedSize());
    m_NumberEntry.set_text(NumberToStr(m_Key, m_nFormat));
    return true;
}

void CKeyDialog::on_dropdown_type_selected_changed()
{
    if (m_nUpdating > 0)
        return;
    const guint index = m_TypeDropDown.get_selected();
    // A position past the list, such as no selection, is ignored.
    if (index >= kCardTypeCount)
        return;
    m_nCardType = static_cast<CardType>(index);
    // A new type can change the auto size, which changes how the number is shown when index 0 is
    // chosen.
    UpdateAutoKeySize();
    // A number that does not parse stays as typed, for the operator to correct; OK says why.
    if (DoUpdateKeyNumData(true))
        DoUpdateKeyNumData(false);
}

void CKeyDialog::on_dropdown_size_selected_changed()
{
    if (m_nUpdating > 0)
        return;
    const guint index = m_SizeDropDown.get_selected();
    // Anything above 16 is no valid size item.
    if (index > kMaxSizeIndex)
        return;
    // Read before the index changes; if the text does not parse, only the new size is kept and the
    // text stays as typed.
    const bool parsed = DoUpdateKeyNumData(true);
    m_nSizeIndex = static_cast<int>(index);
    if (parsed)
        DoUpdateKeyNumData(false);
}

void CKeyDialog::on_dropdown_format_selected_changed()
{
    if (m_nUpdating > 0)
        return;
    const guint index = m_FormatDropDown.get_selected();
    // Four notations, matching the four items.
    if (index >= 4)
        return;
    std::string error;
    if (!DoUpdateKeyNumData(true, &error)) {
        // The number cannot be converted, and reading it in the new notation would make another
        // card of it: the notation stays until the number is corrected.
        ++m_nUpdating;
        m_FormatDropDown.set_selected(m_nFormat - 1);
        --m_nUpdating;
        _ShowError(error);
        return;
    }
    // List position 0 is notation 1.
    m_nFormat = static_cast<edit_key_fmt>(index + 1);
    DoUpdateKeyNumData(false);
}

void CKeyDialog::SetKeyFmt(edit_key_fmt format, int sizeIndex)
{
    // Read in the old notation before switching, so the same card is shown in the new one.
    const bool parsed = DoUpdateKeyNumData(true);
    m_nFormat = format;
    // Kept within 0 (auto) to 16 bytes.
    m_nSizeIndex = std::clamp(sizeIndex, 0, kMaxSizeIndex);
    // The drop-downs are set under the guard so their own handlers do not convert the number a
    // second time.
    ++m_nUpdating;
    m_FormatDropDown.set_selected(m_nFormat - 1);
    m_SizeDropDown.set_selected(static_cast<guint>(m_nSizeIndex));
    --m_nUpdating;
    if (parsed)
        DoUpdateKeyNumData(false);
}

bool CKeyDialog::DoApply()
{
    // Kept to put back when the parsed number does not fit the size.
    const CardUID previous = m_Key;
    std::string error;
    if (!DoUpdateKeyNumData(true, &error)) {
        _ShowError(error);
        return false;
    }
    // An empty number is an empty identifier, whatever the size says.
    if (m_Key.length > 0) {
        const int size = _WantedSize();
        if (!KeyFitsSize(m_Key, size)) {
            // Restored, so a rejected number does not replace the card.
            m_Key = previous;
            _ShowError(Glib::ustring::sprintf(_("The number does not fit into %d bytes. Choose a larger size."), size));
            return false;
        }
        // Shows the accepted number in the normal form of its notation and size.
        DoUpdateKeyNumData(false);
    }
    // A notation the settings cannot store is logged there; the card itself is unaffected.
    if (g_AppSet)
        g_AppSet->SetEditKeyFmt(m_nFormat);
    return true;
}

void CKeyDialog::on_button_ok()
{
    // Stays open on an error; m_fAccepted stays false.
    if (!DoApply())
        return;
    // The opener reads this in its hide handler, so it must be set before hiding.
    m_fAccepted = true;
    set_visible(false);
}

void CKeyDialog::on_button_cancel()
{
    // Leaves m_fAccepted false, so the opener ignores the values.
    set_visible(false);
}

void CKeyDialog::_ShowError(const Glib::ustring& text)
{
    // Shown over this dialog.
    m_Message.Show(*this, text, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
}
