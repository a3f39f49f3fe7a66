#pragma once

#include <gdkmm/pixbuf.h>

/// The two images of the favourite star, read from the program's resources when a star is first
/// drawn: they are SVG, whose loader is a library of several megabytes that a window showing only
/// its Transfer page never needs.
class CStarImages {
public:
    /// The image of a star, checked or not; empty when the images cannot be read (the stars are
    /// then blank but still toggle).
    Glib::RefPtr<Gdk::Pixbuf> Get(bool checked);

private:
    bool m_bRead = false;
    Glib::RefPtr<Gdk::Pixbuf> m_checked;
    Glib::RefPtr<Gdk::Pixbuf> m_unchecked;
};
