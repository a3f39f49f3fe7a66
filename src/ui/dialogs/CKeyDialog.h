#pragma once

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include "core/CardTypes.h"
#include "core/KeyNumber.h"
#include "ui/dialogs/CMessageBox.h"

/// A card typed by hand: its type, its size and its number in one of four notations. Modal and
/// transient for the opener, which connects to signal_hide() and, when Accepted(), takes
/// GetCardType() and GetKey(). OK and Cancel hide the dialog; the opener releases it.
class CKeyDialog : public Gtk::Window {
public:
    CKeyDialog(Gtk::Window& parent, CardType type, const CardUID& key);

    bool Accepted() const { return m_fAccepted; }
    CardType GetCardType() const { return m_nCardType; }
    const CardUID& GetKey() const { return m_Key; }
    edit_key_fmt GetKeyFmt() const { return m_nFormat; }
    /// 0 for the size the card type implies, else the size in bytes.
    int GetSizeIndex() const { return m_nSizeIndex; }

    /// Reads the number into the key and stores the notation in the settings; false, with the
    /// reason shown, when the number does not parse or does not fit the chosen size.
    bool DoApply();
    /// Reads the number in the notation shown, then shows it in `format` at the given size.
    void SetKeyFmt(edit_key_fmt format, int sizeIndex);

    /// The message box being shown, or null.
    Gtk::MessageDialog* GetMessageDialog() const { return m_Message.Get(); }

protected:
    void on_dropdown_type_selected_changed();
    void on_dropdown_size_selected_changed();
    void on_dropdown_format_selected_changed();
    void on_button_ok();
    void on_button_cancel();

    void UpdateAutoKeySize();
    /// false: key to entry at the wanted size; true: entry to key, false when it does not parse
    /// (the key then stays as it was).
    bool DoUpdateKeyNumData(bool save, std::string* error = nullptr);

private:
    int _WantedSize() const { return m_nSizeIndex == 0 ? m_nAutoSize : m_nSizeIndex; }
    void _ShowError(const Glib::ustring& text);

    bool m_fAccepted = false;
    CardType m_nCardType = CT_NONE;
    CardUID m_Key;
    int m_nSizeIndex = 0;
    int m_nAutoSize = 4;
    edit_key_fmt m_nFormat = EKF_HEX;
    int m_nUpdating = 0;

    Gtk::Box m_Content{Gtk::Orientation::VERTICAL};
    Gtk::Grid m_Grid;
    Gtk::DropDown m_TypeDropDown;
    Gtk::Frame m_NumberFrame;
    Gtk::Grid m_NumberGrid;
    Glib::RefPtr<Gtk::StringList> m_SizeList;
    Gtk::DropDown m_SizeDropDown;
    Gtk::Entry m_NumberEntry;
    Gtk::DropDown m_FormatDropDown;
    Gtk::Box m_ButtonBox{Gtk::Orientation::HORIZONTAL};
    Gtk::Button m_OkButton;
    Gtk::Button m_CancelButton;
    CMessageBox m_Message;
};
