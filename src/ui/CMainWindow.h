/*
 * Declares the application's top-level window, a Gtk::ApplicationWindow.
 */
#pragma once

#include <gtkmm/applicationwindow.h>

class CMainWindow : public Gtk::ApplicationWindow {
public:
    CMainWindow();
};
