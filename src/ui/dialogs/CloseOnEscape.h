#pragma once

#include <gtkmm/window.h>

/// Escape closes `window` as its close button would: the window's own close handling (hide on
/// close, a cancel on close request) decides what closing means.
void CloseOnEscape(Gtk::Window& window);
