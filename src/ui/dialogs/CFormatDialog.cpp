/*
 * Collects the texts of a new format, or of every format selected in g_Db, and lets the operator
 * edit them with a live preview of the key the last card gives. When several formats are edited, a
 * field they do not all share gets a check box whose apply-mask bit decides whether OK writes it.
 * Edits mark the dialog changed, and edits to the pattern or parameters also restart a preview
 * timer. OK and Apply read the widgets, require the filled fields and a working preview, and then
 * store, asking first when the title is already in use. m_nUpdating mutes the change handlers
 * while the code itself fills widgets.
 */
#include "ui/dialogs/CFormatDialog.h"

#include <vector>

#include <glibmm/main.h>

#include "core/i18n.h"
#include "format/FormatKey.h"
#include "ui/dialogs/CloseOnEscape.h"
#include "ui/window/AppGlobals.h"

namespace {

// Created managed, so the grid it is attached to owns and frees it; start alignment keeps captions
// flush left.
Gtk::Label& _Label(const Glib::ustring& text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_halign(Gtk::Align::START);
    return *label;
}

} // namespace

CFormatDialog::CFormatDialog(Gtk::Window& parent, bool add) : m_fAdd(add)
{
    if (m_fAdd) {
        // Adding edits one format, which starts with empty texts.
        m_nCount = 1;
    } else {
        // Walks the selected formats in index order; FindSelectedFormat(i + 1) gives the next
        // selected index, and the loop ends on a negative one.
        for (int i = g_Db->FindSelectedFormat(0); i >= 0; i = g_Db->FindSelectedFormat(i + 1)) {
            const auto format = g_Db->GetFormat(i);
            // The first selected format supplies the texts shown; each later one clears the bit of
            // every field that differs. Example: three formats with equal patterns and
            // descriptions but different parameters leave m_nEqualMask = kPattern | kDescription =
            // 0x5. Titles are never compared.
            if (++m_nCount == 1) {
                m_sTitle = format->GetTitle();
                m_sPattern = format->GetPattern();
                m_sParams = format->GetParams();
                m_sDescription = format->GetDescription();
                continue;
            }
            if (format->GetPattern() != m_sPattern)
                m_nEqualMask &= ~kPattern;
            if (format->GetParams() != m_sParams)
                m_nEqualMask &= ~kParams;
            if (format->GetDescription() != m_sDescription)
                m_nEqualMask &= ~kDescription;
        }
        // Fields equal in all the formats start ticked for storing; differing ones start unticked,
        // so OK leaves each format's own value unless the operator ticks them.
        m_nApplyMask = m_nEqualMask;
    }

    set_title(_("Format properties"));
    set_default_size(500, 500);
    set_transient_for(parent);
    set_modal(true);
    set_hide_on_close(true);
    // Escape is Cancel: nothing unapplied is stored.
    CloseOnEscape(*this);
    // Must follow the counting, because the count label, the title's editability and the captions
    // all depend on m_nCount and the masks.
    _Build();

    // Filling the widgets raises their changed signals; DoDataExchange(false) mutes them, so no
    // change is recorded and no preview is scheduled, and _SetChanged(false) then disables Apply.
    DoDataExchange(false);
    _SetChanged(false);
    // The first preview runs at once but does not move the cursor or the focus.
    _Preview(false);
}

CFormatDialog::~CFormatDialog()
{
    // A key dialog still open goes first, while this dialog is whole, and can no longer report to it.
    ++m_nUpdating;
    m_PreviewTimer.disconnect();
    // Cut before the reset, so the key dialog's destruction cannot call back into
    // on_key_dialog_hide.
    m_KeyDialogHide.disconnect();
    m_pKeyDialog.reset();
}

void CFormatDialog::_Build()
{
    m_Content.set_margin(5);
    m_Content.set_spacing(5);
    m_Grid.set_row_spacing(5);
    m_Grid.set_column_spacing(5);
    m_Grid.set_vexpand(true);

    // Several formats share one set of fields: the operator must see that OK changes them all.
    m_CountLabel.set_name("count");
    m_CountLabel.set_xalign(0);
    m_CountLabel.set_text(Glib::ustring::sprintf(_("Formats edited: %d"), m_nCount));
    // Shown only when several formats share the fields.
    m_CountLabel.set_visible(m_nCount > 1);

    m_TitleEntry.set_name("title");
    m_TitleEntry.set_hexpand(true);
    // Several formats keep their own titles, which are unique.
    m_TitleEntry.set_editable(m_nCount == 1);
    // Enter in this entry presses the default widget, OK.
    m_TitleEntry.set_activates_default(true);
    m_Grid.attach(_Label(_("Title:")), 0, 0);
    m_Grid.attach(m_TitleEntry, 0, 1);
    m_Grid.attach(m_TitleError, 0, 2);

    m_PatternEntry.set_name("pattern");
    m_PatternEntry.set_activates_default(true);
    m_PatternCheck.set_name("pattern-check");
    // _Caption returns either a plain label or the check box, so the caption row is whichever fits
    // this field.
    m_Grid.attach(_Caption(_("Pattern:"), kPattern, m_PatternCheck, m_PatternEntry), 0, 3);
    m_Grid.attach(m_PatternEntry, 0, 4);
    m_Grid.attach(m_PatternError, 0, 5);

    m_ParamsView.set_name("params");
    m_ParamsView.set_wrap_mode(Gtk::WrapMode::WORD);
    m_ParamsView.set_left_margin(8);
    m_ParamsView.set_right_margin(8);
    m_ParamsView.set_top_margin(6);
    m_ParamsView.set_bottom_margin(6);
    // The view scrolls inside m_ParamsScroll; the grid holds the scroll window, not the view.
    m_ParamsScroll.set_child(m_ParamsView);
    m_ParamsScroll.set_expand(true);
    m_ParamsScroll.set_has_frame(true);
    m_ParamsCheck.set_name("params-check");
    m_Grid.attach(_Caption(_("Parameters:"), kParams, m_ParamsCheck, m_ParamsView), 0, 6);
    m_Grid.attach(m_ParamsScroll, 0, 7);
    m_Grid.attach(m_ParamsError, 0, 8);

    m_PreviewEntry.set_name("preview");
    // Read-only: it only displays what FormatKey returns.
    m_PreviewEntry.set_editable(false);
    m_PreviewEntry.set_hexpand(true);
    m_RefreshButton.set_label(_("Refresh"));
    m_RefreshButton.set_name("refresh");
    m_EntryKeyButton.set_label(_("Enter key..."));
    m_EntryKeyButton.set_name("entrykey");
    m_PreviewBox.set_spacing(5);
    m_PreviewBox.append(m_PreviewEntry);
    m_PreviewBox.append(m_RefreshButton);
    m_PreviewBox.append(m_EntryKeyButton);
    m_Grid.attach(_Label(_("Preview:")), 0, 9);
    m_Grid.attach(m_PreviewBox, 0, 10);

    m_DescriptionEntry.set_name("description");
    m_DescriptionEntry.set_activates_default(true);
    m_DescriptionCheck.set_name("description-check");
    m_Grid.attach(_Caption(_("Description:"), kDescription, m_DescriptionCheck, m_DescriptionEntry), 0, 11);
    m_Grid.attach(m_DescriptionEntry, 0, 12);

    m_OkButton.set_label(_("OK"));
    m_OkButton.set_name("ok");
    m_CancelButton.set_label(_("Cancel"));
    m_CancelButton.set_name("cancel");
    m_ApplyButton.set_label(_("Apply"));
    m_ApplyButton.set_name("apply");
    m_ButtonBox.set_spacing(5);
    m_ButtonBox.set_halign(Gtk::Align::END);
    m_ButtonBox.append(m_OkButton);
    m_ButtonBox.append(m_CancelButton);
    m_ButtonBox.append(m_ApplyButton);

    m_Content.append(m_CountLabel);
    m_Content.append(m_Grid);
    m_Content.append(m_ButtonBox);
    set_child(m_Content);
    set_default_widget(m_OkButton);

    // Title and description only mark the dialog changed; the pattern and parameters also schedule
    // a preview. Any title edit clears the title's error.
    m_TitleEntry.signal_changed().connect(sigc::mem_fun(*this, &CFormatDialog::on_field_changed));
    m_TitleEntry.signal_changed().connect(sigc::mem_fun(m_TitleError, &CFieldError::Clear));
    m_PatternEntry.signal_changed().connect(sigc::mem_fun(*this, &CFormatDialog::on_format_changed));
    // A TextView reports edits through its buffer, not itself.
    m_ParamsView.get_buffer()->signal_changed().connect(sigc::mem_fun(*this, &CFormatDialog::on_format_changed));
    m_DescriptionEntry.signal_changed().connect(sigc::mem_fun(*this, &CFormatDialog::on_field_changed));
    m_OkButton.signal_clicked().connect(sigc::mem_fun(*this, &CFormatDialog::on_button_ok));
    m_CancelButton.signal_clicked().connect(sigc::mem_fun(*this, &CFormatDialog::on_button_cancel));
    m_ApplyButton.signal_clicked().connect(sigc::mem_fun(*this, &CFormatDialog::on_button_apply));
    m_RefreshButton.signal_clicked().connect(sigc::mem_fun(*this, &CFormatDialog::on_button_refresh));
    m_EntryKeyButton.signal_clicked().connect(sigc::mem_fun(*this, &CFormatDialog::on_button_entrykey));
}

// Returns the plain label for a single format or for a field equal everywhere; otherwise it
// returns the check box, bound to its field and mask bit.
Gtk::Widget& CFormatDialog::_Caption(const Glib::ustring& text, unsigned bit, Gtk::CheckButton& check,
                                     Gtk::Widget& field)
{
    if (m_nCount == 1 || (m_nEqualMask & bit) != 0)
        return _Label(text);
    // Formats that differ here keep their own values until the operator ticks the box; the field
    // is insensitive meanwhile, so nothing typed into it can look as if it were going to be stored.
    check.set_label(text);
    // At construction the apply mask equals the equal mask, so this bit is clear and the box
    // starts unticked.
    check.set_active((m_nApplyMask & bit) != 0);
    field.set_sensitive(check.get_active());
    check.signal_toggled().connect(
        sigc::bind(sigc::mem_fun(*this, &CFormatDialog::on_check_toggled), &check, &field, bit));
    return check;
}

void CFormatDialog::DoDataExchange(bool save)
{
    if (save) {
        // Reading copies the texts as they are; checking is left to _CheckFilled and _Preview.
        m_sTitle = m_TitleEntry.get_text();
        m_sPattern = m_PatternEntry.get_text();
        m_sParams = m_ParamsView.get_buffer()->get_text();
        m_sDescription = m_DescriptionEntry.get_text();
        return;
    }
    // A counter rather than a flag, so an enclosing guard, such as the destructor's, stays in
    // force after this decrement.
    ++m_nUpdating;
    m_TitleEntry.set_text(m_sTitle);
    m_PatternEntry.set_text(m_sPattern);
    m_ParamsView.get_buffer()->set_text(m_sParams);
    m_DescriptionEntry.set_text(m_sDescription);
    --m_nUpdating;
}

void CFormatDialog::_SetChanged(bool changed)
{
    m_fChanged = changed;
    // Apply is usable only while something is unstored.
    m_ApplyButton.set_sensitive(changed);
}

void CFormatDialog::on_field_changed()
{
    // Ignores fills made by the code; once the dialog is marked changed, nothing is left to do.
    if (m_nUpdating == 0 && !m_fChanged)
        _SetChanged(true);
}

void CFormatDialog::on_check_toggled(Gtk::CheckButton* check, Gtk::Widget* field, unsigned bit)
{
    if (check->get_active())
        m_nApplyMask |= bit;
    else
        m_nApplyMask &= ~bit;
    field->set_sensitive(check->get_active());
    // Ticking or unticking counts as a change even with no text typed, since it decides what OK
    // stores.
    _SetChanged(true);
}

void CFormatDialog::on_format_changed()
{
    on_field_changed();
    if (m_nUpdating > 0)
        return;
    // Computed once the operator pauses: an error under the field at every key of a word being
    // typed would only flicker.
    m_PreviewTimer.disconnect();
    m_PreviewTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &CFormatDialog::on_preview_timeout),
                                                    kPreviewDelayMs);
}

bool CFormatDialog::on_preview_timeout()
{
    _Preview(false);
    // Returning false removes the timeout, so it fires once.
    return false;
}

bool CFormatDialog::Refresh()
{
    return _Preview(true);
}

bool CFormatDialog::_Preview(bool point)
{
    // A pending timed preview would only repeat this one.
    m_PreviewTimer.disconnect();
    // Reads the widgets first, so the preview uses exactly what is on screen.
    DoDataExchange(true);
    m_PatternError.Clear();
    m_ParamsError.Clear();
    try {
        // The key is made from the pattern, the parameters and the UID of the last card in the
        // settings.
        m_PreviewEntry.set_text(FormatKey(m_sPattern, m_sParams, g_AppSet->GetLastCardUid()));
        return true;
    } catch (const CFormatKeyException& e) {
        int offset = -1;
        // A position of -1 means the formatter gave none.
        if (e.GetPosition() != -1) {
            // The formatter counts bytes, the entry characters.
            const std::string pattern = m_sPattern;
            // Clamped to the pattern's length, so a position past the end marks the end. Example:
            // "ä1" is 3 bytes, and byte position 2 converts to character offset 1, the '1'.
            const auto bytes = std::min<std::size_t>(static_cast<std::size_t>(e.GetPosition()), pattern.size());
            offset = static_cast<int>(g_utf8_pointer_to_offset(pattern.data(), pattern.data() + bytes));
        }
        _ShowFormatError(m_PatternError, m_PatternEntry, e.what(), offset, point);
    } catch (const CZParserException& e) {
        // The parser's position is passed to the parameters field as it comes.
        _ShowFormatError(m_ParamsError, m_ParamsView, e.GetErrorText(), e.GetPosition(), point);
    } catch (const std::exception& e) {
        // Any other failure is shown under the parameters, with nothing underlined.
        _ShowFormatError(m_ParamsError, m_ParamsView, e.what(), -1, point);
    }
    // False after any error, which stops OK and Apply from storing.
    return false;
}

void CFormatDialog::_ShowFormatError(CFieldError& error, Gtk::Widget& field, const Glib::ustring& text, int offset,
                                     bool point)
{
    // Emptied so that no earlier key stays next to the error.
    m_PreviewEntry.set_text("");
    error.Show(text, offset);
    // A timed preview only shows the error and never takes the cursor from where the operator
    // types.
    if (!point)
        return;
    if (&field == &m_PatternEntry) {
        m_PatternEntry.grab_focus_without_selecting();
        // An empty selection at the offset puts the cursor on the character at fault.
        if (offset != -1)
            m_PatternEntry.select_region(offset, offset);
        return;
    }
    if (offset != -1) {
        auto buffer = m_ParamsView.get_buffer();
        // In the text view the cursor moves in the buffer and is scrolled into sight before
        // focusing.
        buffer->place_cursor(buffer->get_iter_at_offset(offset));
        m_ParamsView.scroll_to(buffer->get_insert());
    }
    m_ParamsView.grab_focus();
}

void CFormatDialog::on_button_refresh()
{
    Refresh();
}

void CFormatDialog::on_button_ok()
{
    _SubmitFromButton(true);
}

void CFormatDialog::on_button_apply()
{
    _SubmitFromButton(false);
}

void CFormatDialog::on_button_cancel()
{
    set_visible(false);
}

void CFormatDialog::_SubmitFromButton(bool closing)
{
    // Remembered because a replace question answers later, and the answer must know whether to
    // close.
    m_fClosing = closing;
    DoDataExchange(true);
    // A preview still waiting would take the answer given here off the screen.
    m_PreviewTimer.disconnect();
    if (!_CheckFilled())
        return;
    // Nothing is stored while the format cannot make a key of the last card.
    if (!Refresh())
        return;
    // False also when a question was asked; closing then waits for on_replace_response.
    if (_ApplyFormat(true) && m_fClosing)
        set_visible(false);
}

bool CFormatDialog::_CheckFilled()
{
    m_TitleError.Clear();
    // Several formats keep their own titles, and a pattern left unticked is not stored.
    if (m_nCount == 1 && m_sTitle.empty()) {
        m_TitleError.Show(Glib::ustring::sprintf(_("The field \"%s\" must be filled in."), _("Title")));
        m_TitleEntry.grab_focus();
        return false;
    }
    // A format without a pattern makes every card the empty key, which nobody means.
    if ((m_nCount == 1 || (m_nApplyMask & kPattern) != 0) && m_sPattern.empty()) {
        m_PatternError.Show(Glib::ustring::sprintf(_("The field \"%s\" must be filled in."), _("Pattern")));
        m_PatternEntry.grab_focus();
        return false;
    }
    return true;
}

bool CFormatDialog::_ApplyFormat(bool ask)
{
    try {
        // Any std::exception thrown by the store becomes a message, and the dialog stays open.
        return _StoreFormat(ask);
    } catch (const std::exception& e) {
        // The texts stay in the dialog, so the operator can try again or copy them elsewhere.
        MessageDialog(Glib::ustring::sprintf(_("The format could not be stored: %s"), e.what()),
                      Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
        return false;
    }
}

bool CFormatDialog::_StoreFormat(bool ask)
{
    // Adding: a title already in use is asked about; with ask false the existing format is
    // overwritten in place, otherwise the new one is appended and is then the last index.
    if (m_fAdd) {
        int index = g_Db->FindFormatByTitle(m_sTitle);
        if (index >= 0) {
            if (ask) {
                _AskReplace();
                return false;
            }
            g_Db->SetFormat(index, m_sTitle, m_sDescription, m_sPattern, m_sParams);
        } else {
            g_Db->AddFormat(m_sTitle, m_sDescription, m_sPattern, m_sParams, false);
            index = g_Db->GetFormatCount() - 1;
        }
        // The stored format becomes the only selected one.
        g_Db->SelectAllFormats(false);
        g_Db->GetFormat(index)->SetSelected(true);
        // From here on the dialog edits that format: m_nCount is 1, and a later Apply goes through
        // the single-format branch, which finds it as the first selected.
        m_fAdd = false;
        _SetChanged(false);
        return true;
    }

    // other is -1 when the title is unchanged or unused; otherwise it is the index of another
    // format that already has the new title.
    if (m_nCount == 1) {
        int index = g_Db->FindSelectedFormat(0);
        // With no format selected, nothing is stored.
        if (index < 0)
            return false;
        const int other = m_sTitle != g_Db->GetFormat(index)->GetTitle() ? g_Db->FindFormatByTitle(m_sTitle) : -1;
        if (other >= 0) {
            if (ask) {
                _AskReplace();
                return false;
            }
            // Both or neither: the format replaced must not be lost when the edited one cannot be stored.
            g_Db->ChangeInTransaction([&] {
                g_Db->DeleteFormat(other);
                // Deleting an earlier row shifts the edited one down. Example: editing row 5 to
                // the title of row 2 deletes row 2, and the edit is written to row 4.
                if (other < index)
                    --index;
                g_Db->SetFormat(index, m_sTitle, m_sDescription, m_sPattern, m_sParams);
            });
        } else {
            g_Db->SetFormat(index, m_sTitle, m_sDescription, m_sPattern, m_sParams);
        }
        _SetChanged(false);
        return true;
    }

    // Several formats: the titles stay, and the ticked fields are written to each of them.
    _StoreSelected();
    _SetChanged(false);
    return true;
}

void CFormatDialog::_StoreSelected()
{
    // One transaction: the formats edited together are stored together or not at all.
    g_Db->ChangeInTransaction([this] {
        for (int i = g_Db->FindSelectedFormat(0); i >= 0; i = g_Db->FindSelectedFormat(i + 1)) {
            const auto format = g_Db->GetFormat(i);
            // Each format keeps its title, and a field comes from the dialog only when its apply
            // bit is set.
            g_Db->SetFormat(i, format->GetTitle(),
                            (m_nApplyMask & kDescription) ? m_sDescription : format->GetDescription(),
                            (m_nApplyMask & kPattern) ? m_sPattern : format->GetPattern(),
                            (m_nApplyMask & kParams) ? m_sParams : format->GetParams());
        }
    });
}

void CFormatDialog::_AskReplace()
{
    // The answer arrives later, in on_replace_response; until then nothing is stored.
    MessageDialog(Glib::ustring::sprintf(_("\"%s\" is already in the list. Replace it?"), m_sTitle),
                  Gtk::MessageType::QUESTION, Gtk::ButtonsType::OK_CANCEL,
                  sigc::mem_fun(*this, &CFormatDialog::on_replace_response));
}

void CFormatDialog::on_replace_response(int response)
{
    // Any answer but OK leaves the texts unstored and the dialog open.
    if (response != Gtk::ResponseType::OK)
        return;
    // Stores again without asking, which overwrites the format holding the title, and closes only
    // if the question came from OK.
    if (_ApplyFormat(false) && m_fClosing)
        set_visible(false);
}

void CFormatDialog::on_button_entrykey()
{
    // Assigning replaces and destroys any key dialog opened before. The new one starts from the
    // last card in the settings.
    m_pKeyDialog = std::make_unique<CKeyDialog>(*this, g_AppSet->GetLastCardType(), g_AppSet->GetLastCardUid());
    m_KeyDialogHide.disconnect();
    m_KeyDialogHide = m_pKeyDialog->signal_hide().connect(sigc::mem_fun(*this, &CFormatDialog::on_key_dialog_hide));
    m_pKeyDialog->present();
}

void CFormatDialog::on_key_dialog_hide()
{
    // Null when the hide was already handled.
    if (!m_pKeyDialog)
        return;
    // Read before the dialog is released.
    const bool accepted = m_pKeyDialog->Accepted();
    const CardType type = m_pKeyDialog->GetCardType();
    const CardUID key = m_pKeyDialog->GetKey();
    // Destroyed once its own hide signal has returned.
    m_KeyDialogHide.disconnect();
    CKeyDialog* dialog = m_pKeyDialog.release();
    // The dialog is still inside its own hide emission, so it is deleted on idle rather than here.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
    if (!accepted)
        return;
    // The observers also make the formats list show the last keys of the new card.
    g_AppSet->SetLastCard(type, key);
    g_AppSet->NotifyObservers();
    // Shows the key the new card gives and, on an error, points at it.
    Refresh();
}

void CFormatDialog::MessageDialog(const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
                                  const CMessageBox::SlotResponse& slot)
{
    // The slot, if given, receives the button the operator chose.
    m_Message.Show(*this, text, type, buttons, slot);
}
