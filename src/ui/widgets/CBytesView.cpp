/*
 * Draws up to kMaxBytes bytes as a hexadecimal grid: a header row with the column numbers 0 to F,
 * and below it the bytes, two digits each. set_bytes copies the bytes into the widget and asks for
 * a redraw. on_draw sizes every cell from the pixel size of "0F" in the monospace layout, so the
 * grid follows the font.
 */
#include "ui/widgets/CBytesView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CBytesView::CBytesView()
{
    m_layout = create_pango_layout("");
    Pango::FontDescription font("Monospace");
    m_layout->set_font_description(font);
    set_draw_func(sigc::mem_fun(*this, &CBytesView::on_draw));
}

void CBytesView::set_bytes(const unsigned char* data, int n)
{
    // A count of zero or less shows no bytes and leaves data unread. More than kMaxBytes are cut,
    // e.g. n = 20 copies the first 16.
    m_nCount = n < 1 ? 0 : std::min(n, kMaxBytes);
    if (m_nCount > 0)
        std::memcpy(m_bytes, data, static_cast<std::size_t>(m_nCount));
    queue_draw();
}

void CBytesView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height)
{
    m_layout->set_text("0F");
    int tw = 0, th = 0;
    m_layout->get_pixel_size(tw, th);
    // Padding is 6 and 4 pixels for small text and a fifth of the text beyond that. For example,
    // text 24 px wide gives 30 px cells, 40 px gives 48, and a height of 25 gives rows of 30.
    const int cw = tw + (tw > 29 ? tw / 5 : 6);
    const int rh = th + (th > 19 ? th / 5 : 4);

    cr->set_source_rgb(0.67, 0.68, 0.70);
    cr->set_line_width(1);
    cr->rectangle(0, 0, width, height);
    cr->stroke();

    cr->set_source_rgb(0.94, 0.94, 0.94);
    // The header's background, one pixel inside the frame.
    cr->rectangle(1, 1, width - 2, rh);
    cr->fill();

    cr->set_source_rgb(0.86, 0.86, 0.86);
    for (int i = 1; i <= kMaxBytes; ++i) {
        cr->move_to(i * cw, 1);
        cr->line_to(i * cw, rh);
    }
    cr->move_to(1, rh);
    cr->line_to(kMaxBytes * cw + 1, rh);
    cr->stroke();

    cr->set_source_rgb(0.94, 0.94, 0.94);
    for (int i = 1; i <= kMaxBytes; ++i) {
        cr->move_to(i * cw, rh + 1);
        cr->line_to(i * cw, 2 * rh);
    }
    cr->stroke();

    cr->set_source_rgb(0, 0, 0);
    char text[8];
    for (int c = 0; c < kMaxBytes; ++c) {
        std::snprintf(text, sizeof(text), "%X", c);
        m_layout->set_text(text);
        // Each label starts where a two-character text would be centred, so the single digits of
        // the header sit a little left of centre.
        cr->move_to((cw - tw) / 2 + 1 + c * cw, (rh - th) / 2 + 1);
        m_layout->show_in_cairo_context(cr);
    }
    for (int i = 0; i < m_nCount; ++i) {
        // Two digits each: "0" beside "7B" reads as a byte lost.
        std::snprintf(text, sizeof(text), "%02X", m_bytes[i]);
        m_layout->set_text(text);
        cr->move_to((cw - tw) / 2 + 1 + i * cw, rh + 1 + (rh - th) / 2);
        m_layout->show_in_cairo_context(cr);
    }
}
