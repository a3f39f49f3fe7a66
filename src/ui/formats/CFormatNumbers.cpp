/*
 * Numbers each format by its 1-based position in the given list. A pointer-to-number map is
 * rebuilt lazily after each change of that list, and the change handler rewrites every label
 * registered through Show.
 */
#include "ui/formats/CFormatNumbers.h"

CFormatNumbers::CFormatNumbers(const Glib::RefPtr<Gio::ListModel>& list) : m_pList(list)
{
    m_Changed = m_pList->signal_items_changed().connect([this](guint, guint, guint) { on_items_changed(); });
}

void CFormatNumbers::Show(Gtk::Label& label, const Glib::RefPtr<CFmt>& format)
{
    m_Labels[&label] = format;
    label.set_text(Glib::ustring::sprintf("%u", NumberOf(*format)));
}

void CFormatNumbers::Forget(Gtk::Label& label)
{
    m_Labels.erase(&label);
}

guint CFormatNumbers::NumberOf(const CFmt& format)
{
    // The map is rebuilt only on the first lookup after a change. An item that is not a CFmt gets
    // no entry but still counts in the positions of those after it.
    if (m_fStale) {
        m_Numbers.clear();
        const guint n = m_pList->get_n_items();
        m_Numbers.reserve(n);
        for (guint i = 0; i < n; ++i)
            if (const auto item = std::dynamic_pointer_cast<CFmt>(m_pList->get_object(i)))
                m_Numbers.emplace(item.get(), i + 1);
        m_fStale = false;
    }
    const auto found = m_Numbers.find(&format);
    return found == m_Numbers.end() ? 0 : found->second;
}

void CFormatNumbers::on_items_changed()
{
    // Marked stale before the loop, so the first NumberOf below rebuilds the map once for all
    // labels.
    m_fStale = true;
    for (auto& [label, format] : m_Labels)
        label->set_text(Glib::ustring::sprintf("%u", NumberOf(*format)));
}
