#include "ui/dialogs/CMessageBox.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>

#include "core/i18n.h"

CMessageBox::~CMessageBox()
{
    m_Response.disconnect();
}

void CMessageBox::Show(Gtk::Window& parent, const Glib::ustring& text, Gtk::MessageType type,
                       Gtk::ButtonsType buttons, const SlotResponse& slot)
{
    _Create(parent, text, type, buttons, slot);
    m_pDialog->present();
}

void CMessageBox::Ask(Gtk::Window& parent, const Glib::ustring& text, const Glib::ustring& action,
                      const SlotResponse& slot)
{
    _Create(parent, text, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, slot);
    m_pDialog->add_button(_("Cancel"), Gtk::ResponseType::CANCEL);
    m_pDialog->add_button(action, Gtk::ResponseType::OK)->add_css_class("destructive-action");
    // Return on a question that destroys something must not be the quick way through it.
    m_pDialog->set_default_response(Gtk::ResponseType::CANCEL);
    m_pDialog->present();
}

void CMessageBox::_Create(Gtk::Window& parent, const Glib::ustring& text, Gtk::MessageType type,
                          Gtk::ButtonsType buttons, const SlotResponse& slot)
{
    m_Response.disconnect();
    m_pDialog = std::make_unique<Gtk::MessageDialog>(parent, text, false, type, buttons, true);
    m_pDialog->set_title(parent.get_title());
    m_pDialog->set_hide_on_close(true);
    m_Slot = slot;
    m_Response = m_pDialog->signal_response().connect(sigc::mem_fun(*this, &CMessageBox::on_dialog_response));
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
