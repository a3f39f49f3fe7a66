#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>

/// A modal window over `parent` that shows a long job's progress, with "Cancel": the window
/// stays answering while the job runs elsewhere, and the operator can stop it.
class CProgressDialog : public Gtk::Window {
public:
    CProgressDialog(Gtk::Window& parent, const Glib::ustring& title, const Glib::ustring& text);

    /// From 0 to 1; a negative share (unknown) makes the bar pulse.
    void SetFraction(double fraction);
    /// "Cancel" clicked or the window closed.
    sigc::signal<void()>& signal_cancel() { return m_signalCancel; }

private:
    Gtk::Box m_Box{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label m_Text;
    Gtk::ProgressBar m_Bar;
    Gtk::Button m_Cancel;
    sigc::signal<void()> m_signalCancel;
};
