#pragma once

#include <memory>

#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>
#include <sigc++/slot.h>

/// The one message box a window shows at a time: modal, transient for the window and titled
/// like it. Its answer goes to the slot once the box is hidden.
class CMessageBox {
public:
    using SlotResponse = sigc::slot<void(int)>;

    CMessageBox() = default;
    CMessageBox(const CMessageBox&) = delete;
    CMessageBox& operator=(const CMessageBox&) = delete;
    ~CMessageBox();

    /// Replaces a box still shown, whose answer is then never given.
    void Show(Gtk::Window& parent, const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
              const SlotResponse& slot = {});
    /// A question answered by "Cancel" (CANCEL, the default) or by a button that names what it
    /// does (OK), so that the operator need not read the text to know what "OK" would do.
    void Ask(Gtk::Window& parent, const Glib::ustring& text, const Glib::ustring& action, const SlotResponse& slot);
    /// The box being shown, or null; its text is property_text().
    Gtk::MessageDialog* Get() const { return m_pDialog.get(); }

private:
    void _Create(Gtk::Window& parent, const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
                 const SlotResponse& slot);
    void on_dialog_response(int response);

    std::unique_ptr<Gtk::MessageDialog> m_pDialog;
    SlotResponse m_Slot;
    sigc::connection m_Response;
};
