#include "ui/widgets/CPeekEntry.h"

#include "core/i18n.h"

CPeekEntry::CPeekEntry()
{
    // Input methods and on-screen keyboards neither learn nor suggest what is typed here.
    set_input_purpose(Gtk::InputPurpose::PASSWORD);
    set_icon_activatable(true, Gtk::Entry::IconPosition::SECONDARY);
    signal_icon_release().connect(sigc::mem_fun(*this, &CPeekEntry::on_peek_icon_release));
    SetRevealed(false);
}

void CPeekEntry::SetRevealed(bool revealed)
{
    set_visibility(revealed);
    // The icon shows what a click does, as the password entries of GTK do.
    set_icon_from_icon_name(revealed ? "view-conceal-symbolic" : "view-reveal-symbolic",
                            Gtk::Entry::IconPosition::SECONDARY);
    set_icon_tooltip_text(revealed ? _("Hide text") : _("Show text"), Gtk::Entry::IconPosition::SECONDARY);
}

void CPeekEntry::on_peek_icon_release(Gtk::Entry::IconPosition position)
{
    if (position == Gtk::Entry::IconPosition::SECONDARY)
        SetRevealed(!IsRevealed());
}
