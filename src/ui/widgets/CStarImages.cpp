/*
 * Loads the two star images once, at 20 by 20 pixels keeping their aspect, and hands out the
 * checked or the unchecked one.
 */
#include "ui/widgets/CStarImages.h"

#include "core/CDebugLog.h"

Glib::RefPtr<Gdk::Pixbuf> CStarImages::Get(bool checked)
{
    if (!m_bRead) {
        // Set before trying, so that a failed read is not retried on every draw. Both images then
        // stay empty.
        m_bRead = true;
        try {
            m_checked = Gdk::Pixbuf::create_from_resource("/image/star_checked.svg", 20, 20, true);
            m_unchecked = Gdk::Pixbuf::create_from_resource("/image/star_unchecked.svg", 20, 20, true);
        } catch (const Glib::Error& e) {
            m_checked.reset();
            m_unchecked.reset();
            if (g_Debug.IsLoggable(LOG_WARNING))
                g_Debug.LogMsgFmt(LOG_WARNING, "CFormatsPage", "star images: %s", e.what());
        }
    }
    return checked ? m_checked : m_unchecked;
}
