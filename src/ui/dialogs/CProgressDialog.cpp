/*
 * Builds a modal progress window: a vertical box of wrapping text, the bar and a right-aligned
 * Cancel button. The button and any close request both emit signal_cancel, and SetFraction moves
 * or pulses the bar.
 */
#include "ui/dialogs/CProgressDialog.h"

#include "core/i18n.h"
#include "ui/dialogs/CloseOnEscape.h"

CProgressDialog::CProgressDialog(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& text)
    : m_Text(text), m_Cancel(_("Cancel"))
{
    set_title(title);
    set_transient_for(parent);
    set_modal(true);
    set_resizable(false);
    set_default_size(420, -1);
    m_Box.set_margin(18);
    m_Text.set_wrap(true);
    m_Text.set_xalign(0);
    m_Cancel.set_name("cancel");
    m_Cancel.set_halign(Gtk::Align::END);
    m_Cancel.signal_clicked().connect([this] { m_signalCancel.emit(); });
    signal_close_request().connect(
        [this] {
            m_signalCancel.emit();
            // Returning true refuses the close, so the window stays up until its owner ends the
            // job and removes it.
            return true;
        },
        false);
    // Escape cancels the job as the close button does.
    CloseOnEscape(*this);
    m_Box.append(m_Text);
    m_Box.append(m_Bar);
    m_Box.append(m_Cancel);
    set_child(m_Box);
}

void CProgressDialog::SetFraction(double fraction)
{
    // A negative value pulses the bar and anything above 1 shows a full bar; for example -0.5
    // pulses and 1.3 shows 1.
    if (fraction < 0)
        m_Bar.pulse();
    else
        m_Bar.set_fraction(fraction > 1 ? 1 : fraction);
}
