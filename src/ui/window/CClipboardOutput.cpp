#include "ui/window/CClipboardOutput.h"

#include "core/i18n.h"
#include "ui/window/CDesktopClipboard.h"

Glib::ustring CClipboardOutput::Where() const
{
    return _("Clipboard");
}

void CClipboardOutput::Put(const SKeyJob& job, Done done)
{
    if (m_Waiting.size() >= kMaxWaiting) {
        // The operator pastes the newest card; an old one set now would only stand in its way.
        const Done oldest = std::move(m_Waiting.front().second);
        m_Waiting.pop_front();
        oldest({false, _("Not put on the clipboard: cards came faster than the clipboard took them."), {}});
    }
    m_Waiting.emplace_back(job.key, std::move(done));
    if (!m_fBusy)
        _Next();
}

void CClipboardOutput::Cancel()
{
    m_Waiting.clear();
    ++m_nGeneration;
    m_fBusy = false;
}

void CClipboardOutput::_Next()
{
    if (m_Waiting.empty())
        return;
    // Each text gets its own settle time: a later card's text must not pass for an earlier one's.
    auto [text, done] = std::move(m_Waiting.front());
    m_Waiting.pop_front();
    m_fBusy = true;
    m_Clipboard.Set(text, [this, generation = m_nGeneration, done = std::move(done)](bool held, const std::string&) {
        if (generation != m_nGeneration)
            return;
        m_fBusy = false;
        if (held)
            done({true, {}, {}});
        else
            done({false, _("The desktop did not let KeySlate set the clipboard; use the keyboard method or keep "
                           "KeySlate in front."),
                  {}});
        _Next();
    });
}
