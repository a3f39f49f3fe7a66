#pragma once

#include <gtkmm/entry.h>

/// An entry for a secret (a card key, a password): its text is hidden until the operator clicks
/// the eye icon at its end, and hidden again by the next click. Hidden text cannot be copied out.
class CPeekEntry : public Gtk::Entry {
public:
    CPeekEntry();

    bool IsRevealed() const { return get_visibility(); }
    void SetRevealed(bool revealed);

protected:
    void on_peek_icon_release(Gtk::Entry::IconPosition position);
};
