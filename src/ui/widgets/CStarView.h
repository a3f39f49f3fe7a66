#pragma once

#include <gdkmm/pixbuf.h>
#include <glibmm/property.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gestureclick.h>

/// The clickable favourite star of the formats list.
class CStarView : public Gtk::DrawingArea {
public:
    CStarView();

    void SetImages(const Glib::RefPtr<Gdk::Pixbuf>& checked, const Glib::RefPtr<Gdk::Pixbuf>& unchecked);
    void SetChecked(bool checked);
    bool GetChecked() const { return m_propChecked.get_value(); }
    Glib::PropertyProxy<bool> property_checked() { return m_propChecked.get_proxy(); }
    sigc::signal<void()>& signal_clicked() { return m_signalClicked; }

protected:
    void on_prop_checked_changed();
    void on_mouse_click(int n_press, double x, double y);
    void on_draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);

private:
    Glib::Property<bool> m_propChecked;
    Glib::RefPtr<Gdk::Pixbuf> m_checkedImage;
    Glib::RefPtr<Gdk::Pixbuf> m_uncheckedImage;
    Glib::RefPtr<Gtk::GestureClick> m_click;
    sigc::signal<void()> m_signalClicked;
};
