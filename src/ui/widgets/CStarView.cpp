/*
 * A drawing area that paints the checked or unchecked star from a shared CStarImages, centred, and
 * emits its clicked signal on a primary-button press. The "checked" property holds the state, and
 * both SetChecked and a direct change of the property lead to a redraw.
 */
#include "ui/widgets/CStarView.h"

#include <utility>

#include <gdkmm/general.h>

CStarView::CStarView() :
    Glib::ObjectBase("CStarView"),
    m_propChecked(*this, "checked", false)
{
    set_draw_func(sigc::mem_fun(*this, &CStarView::on_draw));
    // Bindings set the property directly, so a redraw must follow the property, not only SetChecked.
    m_propChecked.get_proxy().signal_changed().connect(sigc::mem_fun(*this, &CStarView::on_prop_checked_changed));
    m_click = Gtk::GestureClick::create();
    m_click->set_button(GDK_BUTTON_PRIMARY);
    m_click->signal_pressed().connect(sigc::mem_fun(*this, &CStarView::on_mouse_click));
    add_controller(m_click);
}

void CStarView::SetImages(std::shared_ptr<CStarImages> images)
{
    m_pImages = std::move(images);
    queue_draw();
}

void CStarView::SetChecked(bool checked)
{
    // An unchanged value neither notifies the property nor redraws.
    if (m_propChecked.get_value() != checked) {
        m_propChecked.set_value(checked);
        queue_draw();
    }
}

void CStarView::on_prop_checked_changed()
{
    queue_draw();
}

void CStarView::on_mouse_click(int, double, double)
{
    // The click only reports. The checked state is left for a listener to change.
    if (!m_signalClicked.empty())
        m_signalClicked.emit();
}

void CStarView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height)
{
    const Glib::RefPtr<Gdk::Pixbuf> image = m_pImages ? m_pImages->Get(m_propChecked.get_value()) : nullptr;
    // With no images given, or images that could not be read, the star is left blank.
    if (!image)
        return;
    // The offsets centre the image. A widget smaller than the image gives negative offsets, so it
    // overhangs equally on both sides.
    Gdk::Cairo::set_source_pixbuf(cr, image, (width - image->get_width()) / 2, (height - image->get_height()) / 2);
    cr->paint();
}
