#pragma once

#include <memory>

#include <glibmm/property.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gestureclick.h>

#include "ui/widgets/CStarImages.h"

/// The clickable favourite star of the formats list.
class CStarView : public Gtk::DrawingArea {
public:
    CStarView();

    /// The images it draws, shared by every star of a list.
    void SetImages(std::shared_ptr<CStarImages> images);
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
    std::shared_ptr<CStarImages> m_pImages;
    Glib::RefPtr<Gtk::GestureClick> m_click;
    sigc::signal<void()> m_signalClicked;
};
