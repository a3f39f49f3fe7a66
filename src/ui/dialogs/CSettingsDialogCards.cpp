/*
 * Builds and serves the four card-reading pages. Both Mifare pages come from one SMifarePage
 * builder, parameterised by member pointers. The Fill functions copy m_Cur into the controls while
 * m_nUpdating is raised, and each handler does the reverse, returning early while the counter is
 * above zero, then updates dependent sensitivity and Apply. Key and password entries leave m_Cur
 * unchanged while their text does not parse, mark themselves with the error class, and are listed
 * by _InvalidEntries for DoApply's report. Each mask list binds 32 check buttons to the bits of a
 * uint property.
 */
#include "ui/dialogs/CSettingsDialog.h"

#include <algorithm>
#include <optional>

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>

#include "core/Convert.h"
#include "core/MifareGeometry.h"
#include "core/i18n.h"
#include "settings/CardReadTexts.h"
#include "settings/SettingNames.h"

// The pages that choose a number from card memory: Mifare Classic, Mifare Plus, Mifare
// Ultralight and Temic.

namespace {

// Marked with N_ so that the text stays untranslated here; _ReportProblems translates it when it
// lists the entry.
const char* const kMfcKeyName = N_("Mifare Classic: Key value (up to 12 hexadecimal digits)");
const char* const kMfpKeyName = N_("Mifare Plus: Key value (up to 32 hexadecimal digits)");
const char* const kTmcPasswordName = N_("Temic: Password (up to 8 hexadecimal digits)");

std::vector<Glib::ustring> _SectorItems()
{
    // Item index equals the sector number, so the dropdown selection is the sector itself; for
    // example, item 15 reads "15  1K".
    std::vector<Glib::ustring> items;
    for (int sector = 0; sector < kMifMaxSectors; ++sector) {
        Glib::ustring item = Glib::ustring::format(sector);
        // The last sector of each card size.
        switch (sector) {
        case 4:
            item += "  Mini";
            break;
        case 15:
            item += "  1K";
            break;
        case 31:
            item += "  2K";
            break;
        case 39:
            item += "  4K";
            break;
        default:
            break;
        }
        items.push_back(item);
    }
    return items;
}

std::vector<Glib::ustring> _BlockItems(int sector)
{
    // Each item shows the block's place within the sector and, in brackets, its absolute number
    // first + block. For example, if Mif_FirstBlock gave 60, block 2 would read "2 (62)". The
    // selection index is the block within the sector.
    std::vector<Glib::ustring> items;
    const int first = Mif_FirstBlock(sector);
    for (int block = 0; block < Mif_BlocksInSector(sector); ++block)
        items.push_back(Glib::ustring::sprintf("%d (%d)", block, first + block));
    return items;
}

std::vector<Glib::ustring> _NumberItems(int first, int count)
{
    // Items run from first to first + count - 1; for example, (1, 4) gives "1" to "4", so for a
    // count list the stored value is the selection index + 1.
    std::vector<Glib::ustring> items;
    for (int i = 0; i < count; ++i)
        items.push_back(Glib::ustring::format(first + i));
    return items;
}

// Two exclusive choices side by side.
Gtk::Box& _Choice(Gtk::CheckButton& first, const Glib::ustring& firstText, const std::string& firstName,
                  Gtk::CheckButton& second, const Glib::ustring& secondText, const std::string& secondName)
{
    first.set_label(firstText);
    first.set_name(firstName);
    second.set_label(secondText);
    second.set_name(secondName);
    // Grouping makes the pair exclusive: activating either button deactivates the other. The
    // returned box is managed and is owned by the grid it is attached to.
    second.set_group(first);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    box->append(first);
    box->append(second);
    return *box;
}

void _SetupSecretEntry(CPeekEntry& entry, const std::string& name, int widthChars)
{
    // The name also serves for lock lookup, and monospace keeps the hex digits aligned.
    entry.set_name(name);
    entry.set_width_chars(widthChars);
    entry.add_css_class("monospace");
}

} // namespace

void CSettingsDialog::_BuildMifarePage(SMifarePage& page, const char* prefix, const Glib::ustring& enableText, bool plus)
{
    // The lambdas below capture page by reference; it is a member, m_Mfc or m_Mfp, so it lives as
    // long as the dialog.
    const std::string p = prefix;
    _SetupPage(page.box);
    page.enabledCheck.set_label(enableText);
    page.enabledCheck.set_name(p + "-enabled");
    page.enabledCheck.signal_toggled().connect([this, &page] { on_mifare_changed(page); });
    page.box.append(page.enabledCheck);

    page.grid.set_row_spacing(5);
    page.grid.set_column_spacing(5);
    page.grid.set_vexpand(true);
    // The sector list is fixed, while the block list depends on the sector and is rebuilt by
    // _FillBlocks.
    page.sectorDropDown.set_model(Gtk::StringList::create(_SectorItems()));
    page.sectorDropDown.set_name(p + "-sector");
    page.sectorDropDown.property_selected().signal_changed().connect([this, &page] { on_mifare_sector_changed(page); });
    _AddRow(page.grid, 0, _("Sector:"), page.sectorDropDown);
    page.blockDropDown.set_name(p + "-block");
    page.blockDropDown.property_selected().signal_changed().connect([this, &page] { on_mifare_block_changed(page); });
    _AddRow(page.grid, 1, _("Block:"), page.blockDropDown);
    _AddRow(page.grid, 2, _("Authentication by:"),
            _Choice(page.keyACheck, _("Key A"), p + "-by-key-a", page.keyBCheck, _("Key B"), p + "-by-key-b"));
    // The second of each pair reports both ways of a change.
    page.keyBCheck.signal_toggled().connect([this, &page] { on_mifare_changed(page); });
    _AddRow(page.grid, 3, _("Key:"),
            _Choice(page.byValueCheck, _("Value"), p + "-by-value", page.byMaskCheck, _("From the reader's memory"),
                    p + "-by-mask"));
    page.byMaskCheck.signal_toggled().connect([this, &page] { on_mifare_changed(page); });

    // Two tab-less pages: 0 is the key entry and 1 is the mask list. _UpdateMifareStates picks one
    // from byMask.
    page.keyBook.set_show_tabs(false);
    page.keyBook.set_show_border(false);
    page.keyBook.set_name(p + "-key-book");
    page.keyBook.set_vexpand(true);
    // Width 34 for Plus and 14 for Classic: room for the 32 and 12 hex digits named in the entry
    // texts, with two to spare.
    _SetupSecretEntry(page.keyEntry, p + "-key", plus ? 34 : 14);
    page.keyEntry.set_halign(Gtk::Align::START);
    page.keyEntry.set_valign(Gtk::Align::START);
    // Separate handlers, because each kind of key is parsed and stored in a field of its own.
    if (plus)
        page.keyEntry.signal_changed().connect(sigc::mem_fun(*this, &CSettingsDialog::on_entry_mfp_key_changed));
    else
        page.keyEntry.signal_changed().connect(sigc::mem_fun(*this, &CSettingsDialog::on_entry_mfc_key_changed));
    page.keyBook.append_page(page.keyEntry);
    page.keyBook.append_page(_BuildMaskList(page, p));
    // Placed in column 1 of row 4, under the key choice, with no caption.
    page.grid.attach(page.keyBook, 1, 4);

    // Only the Plus page has the Open Text check.
    if (plus) {
        page.openTextCheck.set_label(_("Open Text"));
        page.openTextCheck.set_name(p + "-opentext");
        page.openTextCheck.signal_toggled().connect([this, &page] { on_mifare_changed(page); });
        page.grid.attach(page.openTextCheck, 0, 5, 2, 1);
    }
    page.box.append(page.grid);
    // Appended after the pages built before it; its notebook index must match the one the page
    // tree gives.
    m_Pages.append_page(page.box);
}

Gtk::Widget& CSettingsDialog::_BuildMaskList(SMifarePage& page, const std::string& prefix)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    auto* keyHeader = Gtk::make_managed<Gtk::Label>(_("Key"));
    keyHeader->set_hexpand(true);
    keyHeader->set_halign(Gtk::Align::START);
    header->append(*keyHeader);
    header->append(*Gtk::make_managed<Gtk::Label>(_("Mask")));
    header->set_margin_start(6);
    header->set_margin_end(6);
    // Gives both column titles the heading style.
    for (Gtk::Widget* child = header->get_first_child(); child; child = child->get_next_sibling())
        child->add_css_class("heading");
    box->append(*header);

    page.maskList.set_selection_mode(Gtk::SelectionMode::NONE);
    page.maskList.add_css_class("data-table");
    page.maskList.set_name(prefix + "-mask-list");
    Glib::Property<guint>* property = page.maskProperty;
    // Rows 1 to 32 cover each bit of the 32-bit mask.
    for (int n = 1; n <= 32; ++n) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        row->set_margin_start(6);
        row->set_margin_end(6);
        auto* label = Gtk::make_managed<Gtk::Label>(Glib::ustring::sprintf(_("Key #%d"), n));
        label->set_hexpand(true);
        label->set_halign(Gtk::Align::START);
        auto* check = Gtk::make_managed<Gtk::CheckButton>();
        check->set_name(prefix + "-mask-" + std::to_string(n));
        row->append(*label);
        row->append(*check);
        page.maskList.append(*row);
        // Row n shows and sets bit n - 1 of the mask.
        const guint bit = 1u << (n - 1);
        // The typed two-way bind_property of this glibmm swaps the types of its transforms.
        page.bindings.push_back(Glib::Binding::bind_property_value(
            property->get_proxy(), check->property_active(),
            Glib::Binding::Flags::SYNC_CREATE | Glib::Binding::Flags::BIDIRECTIONAL,
            [bit](const GValue* mask, GValue* active) {
                // Mask to check: for example, mask 0x5 with row 3's bit 0x4 makes that check
                // active.
                g_value_set_boolean(active, (g_value_get_uint(mask) & bit) != 0);
                return true;
            },
            [property, bit](const GValue* active, GValue* mask) {
                // Check to mask: starts from the property's current value and sets or clears only
                // this row's bit, so the other rows keep theirs. For example, with current 0x5,
                // clearing row 1 gives 0x4.
                const guint current = property->get_value();
                g_value_set_uint(mask, g_value_get_boolean(active) ? (current | bit) : (current & ~bit));
                return true;
            }));
    }
    // Fires on every bit a check changes and also on set_value in _FillMifare; during fills the
    // counter stops the handler.
    property->get_proxy().signal_changed().connect([this, &page] { on_mifare_mask_changed(page); });

    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll->set_child(page.maskList);
    scroll->set_vexpand(true);
    // Keeps a few rows visible even when the page is short; the rest scroll.
    scroll->set_min_content_height(160);
    scroll->set_has_frame(true);
    box->append(*scroll);
    return *box;
}

void CSettingsDialog::_BuildUltralightPage()
{
    // The page dropdown lists 0 to 15, so its index is the page. The count dropdown lists 1 to 4,
    // so the count is index + 1.
    _SetupPage(m_UltralightPage);
    m_UlEnabledCheck.set_label(_("Specify the parameters for reading the number from Mifare Ultralight page:"));
    m_UlEnabledCheck.set_name("read-mful-enabled");
    m_UlEnabledCheck.signal_toggled().connect(sigc::mem_fun(*this, &CSettingsDialog::on_ultralight_changed));
    m_UltralightPage.append(m_UlEnabledCheck);
    m_UlGrid.set_row_spacing(5);
    m_UlGrid.set_column_spacing(5);
    m_UlPageDropDown.set_model(Gtk::StringList::create(_NumberItems(0, 16)));
    m_UlPageDropDown.set_name("read-mful-page");
    m_UlPageDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CSettingsDialog::on_ultralight_changed));
    _AddRow(m_UlGrid, 0, _("Page:"), m_UlPageDropDown);
    m_UlCountDropDown.set_model(Gtk::StringList::create(_NumberItems(1, 4)));
    m_UlCountDropDown.set_name("read-mful-count");
    m_UlCountDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CSettingsDialog::on_ultralight_changed));
    _AddRow(m_UlGrid, 1, _("Count:"), m_UlCountDropDown);
    m_UltralightPage.append(m_UlGrid);
    m_Pages.append_page(m_UltralightPage);
}

// The block and count rows are attached by hand, not with _AddRow, because _UpdateTemicStates
// hides their labels too when UID mode is chosen.
void CSettingsDialog::_BuildTemicPage()
{
    _SetupPage(m_TemicPage);
    m_TmcEnabledCheck.set_label(_("Reading Temic numbers with readers Q-7 USB, Q-7 EHR"));
    m_TmcEnabledCheck.set_name("read-tmc-enabled");
    m_TmcEnabledCheck.signal_toggled().connect(sigc::mem_fun(*this, &CSettingsDialog::on_temic_changed));
    m_TemicPage.append(m_TmcEnabledCheck);
    m_TmcGrid.set_row_spacing(5);
    m_TmcGrid.set_column_spacing(5);
    _AddRow(m_TmcGrid, 0, _("Mode:"),
            _Choice(m_TmcUidCheck, _("UID"), "read-tmc-uid", m_TmcDataCheck, _("User Data"), "read-tmc-data"));
    // Only the second button of the pair is connected; its toggle reports a change in either
    // direction.
    m_TmcDataCheck.signal_toggled().connect(sigc::mem_fun(*this, &CSettingsDialog::on_temic_changed));
    m_TmcBlockLabel.set_text(_("Block:"));
    m_TmcBlockLabel.set_halign(Gtk::Align::START);
    m_TmcBlockDropDown.set_model(Gtk::StringList::create(_NumberItems(0, 8)));
    m_TmcBlockDropDown.set_name("read-tmc-block");
    m_TmcBlockDropDown.set_hexpand(true);
    m_TmcBlockDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CSettingsDialog::on_temic_changed));
    m_TmcGrid.attach(m_TmcBlockLabel, 0, 1);
    m_TmcGrid.attach(m_TmcBlockDropDown, 1, 1);
    m_TmcCountLabel.set_text(_("Count:"));
    m_TmcCountLabel.set_halign(Gtk::Align::START);
    m_TmcCountDropDown.set_model(Gtk::StringList::create(_NumberItems(1, 4)));
    m_TmcCountDropDown.set_name("read-tmc-count");
    m_TmcCountDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CSettingsDialog::on_temic_changed));
    m_TmcGrid.attach(m_TmcCountLabel, 0, 2);
    m_TmcGrid.attach(m_TmcCountDropDown, 1, 2);
    m_TmcPasswordCheck.set_label(_("Password"));
    m_TmcPasswordCheck.set_name("read-tmc-by-password");
    m_TmcPasswordCheck.signal_toggled().connect(sigc::mem_fun(*this, &CSettingsDialog::on_temic_changed));
    _SetupSecretEntry(m_TmcPasswordEntry, "read-tmc-password", 10);
    m_TmcPasswordEntry.set_halign(Gtk::Align::START);
    // Text is parsed on every change; text that does not parse leaves the stored password as it
    // was.
    m_TmcPasswordEntry.signal_changed().connect(sigc::mem_fun(*this, &CSettingsDialog::on_entry_tmc_password_changed));
    m_TmcGrid.attach(m_TmcPasswordCheck, 0, 3);
    m_TmcGrid.attach(m_TmcPasswordEntry, 1, 3);
    m_TemicPage.append(m_TmcGrid);
    m_Pages.append_page(m_TemicPage);
}

void CSettingsDialog::_FillMifare(SMifarePage& page, const SSettingsCopy* shown)
{
    const SCardReadSettings& r = m_Cur.read;
    page.enabledCheck.set_active(r.*page.enabled);
    // The sector handler fires here but is held back by the counter, so _FillBlocks must then
    // build the block list for m_Cur's sector.
    page.sectorDropDown.set_selected(static_cast<guint>(r.*page.sector));
    _FillBlocks(page);
    (r.*page.keyB ? page.keyBCheck : page.keyACheck).set_active(true);
    (r.*page.byMask ? page.byMaskCheck : page.byValueCheck).set_active(true);
    // Setting the property drives all 32 bindings, so every check follows the stored mask.
    page.maskProperty->set_value(r.*page.maskValue);
    if (&page == &m_Mfp)
        page.openTextCheck.set_active(r.mfpOpenText);
    // Without a shown copy every key is rewritten. Otherwise only the key that differs from what
    // the entry showed is rewritten, so text being typed into the other entry stays.
    const bool keyChanged =
        shown == nullptr || (&page == &m_Mfc ? shown->read.mfcKey != r.mfcKey : shown->read.mfpKey != r.mfpKey);
    if (keyChanged) {
        page.keyEntry.set_text(&page == &m_Mfc ? MfcKeyText(r.mfcKey) : Glib::ustring(MfPKeyToStr(r.mfpKey)));
        // Refilled text comes from a stored value, so any earlier error mark is cleared.
        _SetEntryValid(page.keyEntry, true);
    }
    _UpdateMifareStates(page);
}

void CSettingsDialog::_FillBlocks(SMifarePage& page)
{
    // Raised here as well because the sector handler calls this outside any fill. Replacing the
    // model would otherwise fire the block handler with a reset selection and overwrite the stored
    // block.
    ++m_nUpdating;
    const int sector = m_Cur.read.*page.sector;
    page.blockDropDown.set_model(Gtk::StringList::create(_BlockItems(sector)));
    page.blockDropDown.set_selected(static_cast<guint>(m_Cur.read.*page.block));
    --m_nUpdating;
}

void CSettingsDialog::_UpdateMifareStates(SMifarePage& page)
{
    // A disabled page leaves the check usable but dims every row below it.
    page.grid.set_sensitive(m_Cur.read.*page.enabled);
    page.keyBook.set_current_page(m_Cur.read.*page.byMask ? 1 : 0);
}

void CSettingsDialog::_FillUltralight()
{
    m_UlEnabledCheck.set_active(m_Cur.read.mfulEnabled);
    m_UlPageDropDown.set_selected(static_cast<guint>(m_Cur.read.mfulPage));
    // Stored counts start at 1 and list indices at 0.
    m_UlCountDropDown.set_selected(static_cast<guint>(m_Cur.read.mfulCount - 1));
    m_UlGrid.set_sensitive(m_Cur.read.mfulEnabled);
}

void CSettingsDialog::_FillTemic(const SSettingsCopy* shown)
{
    const SCardReadSettings& r = m_Cur.read;
    m_TmcEnabledCheck.set_active(r.tmcEnabled);
    (r.tmcData ? m_TmcDataCheck : m_TmcUidCheck).set_active(true);
    m_TmcBlockDropDown.set_selected(static_cast<guint>(r.tmcBlock));
    m_TmcCountDropDown.set_selected(static_cast<guint>(r.tmcCount - 1));
    m_TmcPasswordCheck.set_active(r.tmcByPassword);
    if (shown == nullptr || shown->read.tmcPassword != r.tmcPassword) {
        m_TmcPasswordEntry.set_text(TmcPasswordText(r.tmcPassword));
        _SetEntryValid(m_TmcPasswordEntry, true);
    }
    _UpdateTemicStates();
}

void CSettingsDialog::_UpdateTemicStates()
{
    // The password entry goes through _SetSensitive so that a lock on it wins over the password
    // check. The block and count rows are hidden in UID mode.
    const SCardReadSettings& r = m_Cur.read;
    m_TmcGrid.set_sensitive(r.tmcEnabled);
    _SetSensitive(m_TmcPasswordEntry, r.tmcByPassword);
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{&m_TmcBlockLabel, &m_TmcBlockDropDown,
                                                                  &m_TmcCountLabel, &m_TmcCountDropDown})
        widget->set_visible(r.tmcData);
}

std::vector<const char*> CSettingsDialog::_InvalidEntries() const
{
    std::vector<const char*> invalid;
    // Parses the text now shown, not m_Cur, which keeps the last valid value. So text that was
    // left unparsable is still reported by DoApply.
    if (!ParseMfcKey(m_Mfc.keyEntry.get_text()))
        invalid.push_back(kMfcKeyName);
    if (!ParseMfpKey(m_Mfp.keyEntry.get_text()))
        invalid.push_back(kMfpKeyName);
    if (!ParseTmcPassword(m_TmcPasswordEntry.get_text()))
        invalid.push_back(kTmcPasswordName);
    return invalid;
}

void CSettingsDialog::on_mifare_changed(SMifarePage& page)
{
    if (m_nUpdating > 0)
        return;
    // All checks are read at once. Key A is not read: the pair is exclusive, so Key B off means
    // Key A.
    SCardReadSettings& r = m_Cur.read;
    r.*page.enabled = page.enabledCheck.get_active();
    r.*page.keyB = page.keyBCheck.get_active();
    r.*page.byMask = page.byMaskCheck.get_active();
    if (&page == &m_Mfp)
        r.mfpOpenText = page.openTextCheck.get_active();
    _UpdateMifareStates(page);
    _UpdateApply();
}

void CSettingsDialog::on_mifare_sector_changed(SMifarePage& page)
{
    // An invalid position, which means no selection, is ignored.
    const guint selected = page.sectorDropDown.get_selected();
    if (m_nUpdating > 0 || selected == GTK_INVALID_LIST_POSITION)
        return;
    m_Cur.read.*page.sector = static_cast<int>(selected);
    // A block beyond the new sector's last becomes its last.
    int& block = m_Cur.read.*page.block;
    // For example, if the new sector had 4 blocks and block 15 was chosen, the block becomes 3; a
    // negative value becomes 0.
    block = std::clamp(block, 0, Mif_BlocksInSector(static_cast<int>(selected)) - 1);
    // Rebuilds the block list for the new sector and selects the clamped block.
    _FillBlocks(page);
    _UpdateApply();
}

void CSettingsDialog::on_mifare_block_changed(SMifarePage& page)
{
    const guint selected = page.blockDropDown.get_selected();
    if (m_nUpdating > 0 || selected == GTK_INVALID_LIST_POSITION)
        return;
    // The index is the block's place within the sector, not its absolute number.
    m_Cur.read.*page.block = static_cast<int>(selected);
    _UpdateApply();
}

void CSettingsDialog::on_mifare_mask_changed(SMifarePage& page)
{
    if (m_nUpdating > 0)
        return;
    // The property already holds the new mask, after the binding's transform, so it is copied
    // whole.
    m_Cur.read.*page.maskValue = page.maskProperty->get_value();
    _UpdateApply();
}

void CSettingsDialog::on_entry_mfc_key_changed()
{
    if (m_nUpdating > 0)
        return;
    // Text that does not parse marks the entry and keeps the last valid key in m_Cur. Apply stays
    // sensitive through _InvalidEntries, so DoApply can report it.
    const auto key = ParseMfcKey(m_Mfc.keyEntry.get_text());
    _SetEntryValid(m_Mfc.keyEntry, key.has_value());
    if (key)
        m_Cur.read.mfcKey = *key;
    _UpdateApply();
}

void CSettingsDialog::on_entry_mfp_key_changed()
{
    if (m_nUpdating > 0)
        return;
    // Same rule as the Classic key, with the Plus parser and field.
    const auto key = ParseMfpKey(m_Mfp.keyEntry.get_text());
    _SetEntryValid(m_Mfp.keyEntry, key.has_value());
    if (key)
        m_Cur.read.mfpKey = *key;
    _UpdateApply();
}

void CSettingsDialog::on_entry_tmc_password_changed()
{
    if (m_nUpdating > 0)
        return;
    // Same rule as the keys: only text that parses changes the stored password.
    const auto password = ParseTmcPassword(m_TmcPasswordEntry.get_text());
    _SetEntryValid(m_TmcPasswordEntry, password.has_value());
    if (password)
        m_Cur.read.tmcPassword = *password;
    _UpdateApply();
}

void CSettingsDialog::on_ultralight_changed()
{
    if (m_nUpdating > 0)
        return;
    SCardReadSettings& r = m_Cur.read;
    r.mfulEnabled = m_UlEnabledCheck.get_active();
    // No selection keeps the previous value.
    if (m_UlPageDropDown.get_selected() != GTK_INVALID_LIST_POSITION)
        r.mfulPage = static_cast<int>(m_UlPageDropDown.get_selected());
    if (m_UlCountDropDown.get_selected() != GTK_INVALID_LIST_POSITION)
        r.mfulCount = static_cast<int>(m_UlCountDropDown.get_selected()) + 1;
    m_UlGrid.set_sensitive(r.mfulEnabled);
    _UpdateApply();
}

void CSettingsDialog::on_temic_changed()
{
    if (m_nUpdating > 0)
        return;
    SCardReadSettings& r = m_Cur.read;
    r.tmcEnabled = m_TmcEnabledCheck.get_active();
    // Data mode is read from the second button of the exclusive pair, so UID mode is the case
    // where it is off.
    r.tmcData = m_TmcDataCheck.get_active();
    if (m_TmcBlockDropDown.get_selected() != GTK_INVALID_LIST_POSITION)
        r.tmcBlock = static_cast<int>(m_TmcBlockDropDown.get_selected());
    if (m_TmcCountDropDown.get_selected() != GTK_INVALID_LIST_POSITION)
        r.tmcCount = static_cast<int>(m_TmcCountDropDown.get_selected()) + 1;
    r.tmcByPassword = m_TmcPasswordCheck.get_active();
    // Runs after m_Cur is updated, since it hides or shows the block and count rows and sets the
    // password entry's sensitivity from the new values.
    _UpdateTemicStates();
    _UpdateApply();
}
