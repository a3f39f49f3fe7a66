#include "ui/dialogs/CloseOnEscape.h"

#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/shortcuttrigger.h>

#include <gdk/gdkkeysyms.h>

void CloseOnEscape(Gtk::Window& window)
{
    // GtkWindow, unlike the old GtkDialog, has no Escape binding of its own; "window.close" goes
    // through close-request, so a dialog that must ask or cancel a job on closing does so here too.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                                  Gtk::NamedAction::create("window.close")));
    window.add_controller(shortcuts);
}
