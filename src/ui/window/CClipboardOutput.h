#pragma once

#include <gtkmm/widget.h>

#include "transfer/CKeyOutput.h"

/// The clipboard of the display a widget is on, as an output of key texts.
class CClipboardOutput : public CKeyOutput {
public:
    explicit CClipboardOutput(Gtk::Widget& owner) : m_Owner(owner) {}

    Glib::ustring Where() const override;
    void Put(const SKeyJob& job) override;

private:
    Gtk::Widget& m_Owner;
};
