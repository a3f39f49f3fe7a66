#pragma once

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>

/// The error line under a field of a dialog, shown in the theme's error style while the field's
/// text is wrong, with the offending character of the field underlined. Hidden when there is none.
class CFieldError : public Gtk::Label {
public:
    CFieldError(Gtk::Entry& field, const Glib::ustring& name);
    CFieldError(Gtk::TextView& field, const Glib::ustring& name);

    /// Shows `text` and underlines the character at `offset` (in characters) of the field; at
    /// or past the end the last character, so that an error at the end is still seen; -1 marks
    /// none.
    void Show(const Glib::ustring& text, int offset = -1);
    void Clear();

private:
    void _Init(const Glib::ustring& name);
    void _Mark(int offset);

    Gtk::Entry* m_pEntry = nullptr;
    Gtk::TextView* m_pView = nullptr;
    Glib::RefPtr<Gtk::TextTag> m_pTag;
};
