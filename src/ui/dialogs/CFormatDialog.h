#pragma once

#include <functional>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "ui/dialogs/CFieldError.h"
#include "ui/dialogs/CKeyDialog.h"
#include "ui/dialogs/CMessageBox.h"

/// Creates a format, or edits the formats whose selected flag is set in g_Db, with a preview of
/// the key the settings' last card gives. Modal and transient for the opener, which connects to
/// signal_hide() and releases the dialog then; whatever was stored is already in g_Db.
class CFormatDialog : public Gtk::Window {
public:
    // Bits of the equal and apply masks.
    static constexpr unsigned kPattern = 0x1;
    static constexpr unsigned kParams = 0x2;
    static constexpr unsigned kDescription = 0x4;
    static constexpr unsigned kAllFields = kPattern | kParams | kDescription;
    /// The pause in typing after which the preview is computed again.
    static constexpr unsigned kPreviewDelayMs = 300;

    CFormatDialog(Gtk::Window& parent, bool add);
    ~CFormatDialog() override;

    bool IsAdd() const { return m_fAdd; }
    /// The number of formats being edited: 1 for a new one.
    int GetCount() const { return m_nCount; }
    unsigned GetEqualMask() const { return m_nEqualMask; }
    bool IsChanged() const { return m_fChanged; }

    /// false: the texts to the widgets, recording no change; true: the widgets to the texts.
    void DoDataExchange(bool save);
    /// Shows the key that the last card gives; on an error shows it under the field, puts the
    /// cursor where it is and focuses the field. False on an error.
    bool Refresh();

    /// The message box being shown, or null.
    Gtk::MessageDialog* GetMessageDialog() const { return m_Message.Get(); }
    /// The key dialog opened by "Enter key...", or null.
    CKeyDialog* GetKeyDialog() const { return m_pKeyDialog.get(); }

protected:
    void on_button_ok();
    void on_button_cancel();
    void on_button_apply();
    void on_button_refresh();
    void on_button_entrykey();
    void on_key_dialog_hide();
    void on_field_changed();
    void on_format_changed();
    bool on_preview_timeout();
    void on_check_toggled(Gtk::CheckButton* check, Gtk::Widget* field, unsigned bit);
    void on_replace_response(int response);

    /// Stores the texts; false when nothing was stored (a question asked, or an error shown).
    bool _ApplyFormat(bool ask);
    void MessageDialog(const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
                       const CMessageBox::SlotResponse& slot = {});

private:
    void _Build();
    Gtk::Widget& _Caption(const Glib::ustring& text, unsigned bit, Gtk::CheckButton& check, Gtk::Widget& field);
    void _SetChanged(bool changed);
    void _SubmitFromButton(bool closing);
    bool _StoreFormat(bool ask);
    void _StoreSelected();
    void _AskReplace();
    /// The preview, or the error under its field; `point` also moves the cursor and the focus
    /// there, which only an explicit request may do while the operator is typing.
    bool _Preview(bool point);
    void _ShowFormatError(CFieldError& error, Gtk::Widget& field, const Glib::ustring& text, int offset, bool point);
    /// False, with the field named under it, when a field that is stored is empty.
    bool _CheckFilled();

    bool m_fAdd;
    int m_nCount = 0;
    unsigned m_nEqualMask = kAllFields;
    unsigned m_nApplyMask = kAllFields;
    Glib::ustring m_sTitle, m_sPattern, m_sParams, m_sDescription;
    bool m_fChanged = false;
    int m_nUpdating = 0;
    bool m_fClosing = false;

    Gtk::Box m_Content{Gtk::Orientation::VERTICAL};
    Gtk::Label m_CountLabel;
    Gtk::Grid m_Grid;
    Gtk::Entry m_TitleEntry;
    CFieldError m_TitleError{m_TitleEntry, "title-error"};
    Gtk::CheckButton m_PatternCheck, m_ParamsCheck, m_DescriptionCheck;
    Gtk::Entry m_PatternEntry;
    CFieldError m_PatternError{m_PatternEntry, "pattern-error"};
    Gtk::ScrolledWindow m_ParamsScroll;
    Gtk::TextView m_ParamsView;
    CFieldError m_ParamsError{m_ParamsView, "params-error"};
    Gtk::Box m_PreviewBox{Gtk::Orientation::HORIZONTAL};
    Gtk::Entry m_PreviewEntry;
    Gtk::Button m_RefreshButton, m_EntryKeyButton;
    Gtk::Entry m_DescriptionEntry;
    Gtk::Box m_ButtonBox{Gtk::Orientation::HORIZONTAL};
    Gtk::Button m_OkButton, m_CancelButton, m_ApplyButton;

    CMessageBox m_Message;
    std::unique_ptr<CKeyDialog> m_pKeyDialog;
    sigc::connection m_KeyDialogHide;
    sigc::connection m_PreviewTimer;
};
