#include "ui/window/CClipboardOutput.h"

#include <gdkmm/clipboard.h>

#include "core/i18n.h"

Glib::ustring CClipboardOutput::Where() const
{
    return _("Clipboard");
}

void CClipboardOutput::Put(const SKeyJob& job)
{
    m_Owner.get_clipboard()->set_text(job.key);
    ReportDone(job.ticket, {true, {}});
}
