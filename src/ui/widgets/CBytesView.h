#pragma once

#include <gtkmm/drawingarea.h>
#include <pangomm/layout.h>

/// Up to 16 bytes of a card number in a two-row hexadecimal grid.
class CBytesView : public Gtk::DrawingArea {
public:
    static constexpr int kMaxBytes = 16;

    CBytesView();
    void set_bytes(const unsigned char* data, int n);
    int count() const { return m_nCount; }

protected:
    void on_draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);

private:
    Glib::RefPtr<Pango::Layout> m_layout;
    unsigned char m_bytes[kMaxBytes] = {};
    int m_nCount = 0;
};
