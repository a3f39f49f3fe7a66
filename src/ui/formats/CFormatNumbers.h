#pragma once

#include <unordered_map>

#include <giomm/listmodel.h>
#include <gtkmm/label.h>

#include "store/CFmt.h"

/// The numbers of the "#" column: a format's position in the list before the filter, so that a
/// format keeps its number while a search or the favourites filter hides others. The labels
/// shown are renumbered whenever that list changes. GUI thread only.
class CFormatNumbers {
public:
    explicit CFormatNumbers(const Glib::RefPtr<Gio::ListModel>& list);
    /// The list may outlive this object (others hold it too): its handler must not.
    ~CFormatNumbers() { m_Changed.disconnect(); }
    CFormatNumbers(const CFormatNumbers&) = delete;
    CFormatNumbers& operator=(const CFormatNumbers&) = delete;

    /// Shows the number of `format` in `label` and keeps it up to date until Forget(label).
    void Show(Gtk::Label& label, const Glib::RefPtr<CFmt>& format);
    void Forget(Gtk::Label& label);
    /// 1 for the first format of the list; 0 for one that is not in it.
    guint NumberOf(const CFmt& format);

private:
    void on_items_changed();

    Glib::RefPtr<Gio::ListModel> m_pList;
    // Found by a map built once per change of the list, not by a walk per row drawn.
    std::unordered_map<const CFmt*, guint> m_Numbers;
    bool m_fStale = true;
    std::unordered_map<Gtk::Label*, Glib::RefPtr<CFmt>> m_Labels;
    sigc::connection m_Changed;
};
