/*
 * Shows a hidden, wrapping error label for one entry or text view and marks the offending
 * character in that field with a red error underline. Show sets the text, reveals the label and
 * marks the character at an offset; Clear hides it and removes the mark. An entry is marked by
 * replacing its whole Pango attribute list; a text view by a buffer tag created in its
 * constructor.
 */
#include "ui/dialogs/CFieldError.h"

#include <algorithm>
#include <initializer_list>

#include <pangomm/attrlist.h>

namespace {

// Red in every theme: the squiggle must be told apart from a spell checker's.
constexpr guint16 kRed = 0xC000;

} // namespace

CFieldError::CFieldError(Gtk::Entry& field, const Glib::ustring& name) : m_pEntry(&field)
{
    _Init(name);
}

CFieldError::CFieldError(Gtk::TextView& field, const Glib::ustring& name) : m_pView(&field)
{
    _Init(name);
    m_pTag = field.get_buffer()->create_tag("error");
    m_pTag->property_underline() = Pango::Underline::ERROR;
    // The same red as the entry's underline colour, scaled from the 16-bit range to 0..1.
    m_pTag->property_underline_rgba() = Gdk::RGBA(static_cast<double>(kRed) / 0xFFFF, 0, 0);
}

void CFieldError::_Init(const Glib::ustring& name)
{
    set_name(name);
    add_css_class("error");
    set_xalign(0);
    set_wrap(true);
    set_selectable(true);
    set_visible(false);
}

void CFieldError::Show(const Glib::ustring& text, int offset)
{
    set_text(text);
    set_visible(true);
    _Mark(offset);
}

void CFieldError::Clear()
{
    set_text("");
    set_visible(false);
    _Mark(-1);
}

void CFieldError::_Mark(int offset)
{
    if (m_pEntry) {
        Pango::AttrList marks;
        const Glib::ustring text = m_pEntry->get_text();
        // An offset past the end marks the last character, e.g. offset 10 in "abc" marks "c"; a
        // negative offset or an empty text leaves the list empty.
        if (offset >= 0 && !text.empty()) {
            const auto at = std::min<Glib::ustring::size_type>(static_cast<Glib::ustring::size_type>(offset),
                                                               text.size() - 1);
            const std::string& bytes = text.raw();
            // Pango indices are UTF-8 byte offsets, so the character offset is converted, and the
            // end lies one whole character further.
            const auto start = static_cast<guint>(g_utf8_offset_to_pointer(bytes.data(), static_cast<glong>(at)) -
                                                  bytes.data());
            const auto end = static_cast<guint>(g_utf8_next_char(bytes.data() + start) - bytes.data());
            auto underline = Pango::Attribute::create_attr_underline(Pango::Underline::ERROR);
            auto color = Pango::Attribute::create_attr_underline_color(kRed, 0, 0);
            for (Pango::Attribute* attribute : std::initializer_list<Pango::Attribute*>{&underline, &color}) {
                attribute->set_start_index(start);
                attribute->set_end_index(end);
                marks.insert(*attribute);
            }
        }
        // Set even when empty, so an earlier underline disappears.
        m_pEntry->set_attributes(marks);
        return;
    }
    auto buffer = m_pView->get_buffer();
    // Every earlier mark is removed before a new one is applied.
    buffer->remove_tag(m_pTag, buffer->begin(), buffer->end());
    const int chars = buffer->get_char_count();
    if (offset < 0 || chars == 0)
        return;
    // Clamped as for the entry: an offset past the end marks the last character.
    const auto start = buffer->get_iter_at_offset(std::min(offset, chars - 1));
    auto end = start;
    end.forward_char();
    buffer->apply_tag(m_pTag, start, end);
}
