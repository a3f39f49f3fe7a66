#include "ui/dialogs/CMessageBox.h"

#include <glibmm/main.h>

CMessageBox::~CMessageBox()
{
    m_Response.disconnect();
}

void CMessageBox::Show(Gtk::Window& parent, const Glib::ustring& text, Gtk::MessageType type,
                       Gtk::ButtonsType buttons, const SlotResponse& slot)
{
    m_Response.disconnect();
    m_pDialog = std::make_unique<Gtk::MessageDialog>(parent, text, false, type, buttons, true);
    m_pDialog->set_title(parent.get_title());
    m_pDialog->set_hide_on_close(true);
    m_Slot = slot;
    m_Response = m_pDialog->signal_response().connect(sigc::mem_fun(*this, &CMessageBox::on_dialog_response));
    m_pDialog->present();
}

void CMessageBox::on_dialog_response(int response)
{
    // The slot may show the next box, so this one leaves the member first; it is destroyed once
    // its own signal has returned.
    m_Response.disconnect();
    Gtk::MessageDialog* dialog = m_pDialog.release();
    const SlotResponse slot = std::move(m_Slot);
    m_Slot = {};
    dialog->set_visible(false);
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
    if (slot)
        slot(response);
}
