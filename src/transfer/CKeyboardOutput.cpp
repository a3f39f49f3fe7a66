/*
 * Adapts the typing thread to the key-output interface. Put and PutShortcut queue the thread's job
 * id together with the caller's callback. TakeResults, called when the thread reports, pairs each
 * finished job with its callback and turns the thread's outcome into an SOutputResult. Cancel
 * empties both the thread and the local queue, so results that still arrive for dropped jobs find
 * no entry and are ignored.
 */
#include "transfer/CKeyboardOutput.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/DeviceAccess.h"
#include "core/i18n.h"
#include "output/CTypingThread.h"

Glib::ustring KeyboardPermissionHint(int openError, const std::string& group)
{
    // Any other open error gets no hint, so the message stands alone.
    if (openError != EACCES && openError != EPERM)
        return {};
    if (!group.empty())
        return Glib::ustring::sprintf(_("KeySlate may not use %s. Install its udev rule (70-keyslate-uinput.rules, "
                                        "see the README) or add your user to the group \"%s\"; then log out and "
                                        "in again."),
                                      kUinputPath, group);
    return Glib::ustring::sprintf(_("KeySlate may not use %s. Install its udev rule (70-keyslate-uinput.rules, see "
                                    "the README); then log out and in again."),
                                  kUinputPath);
}

void CKeyboardOutput::Put(const SKeyJob& job, Done done)
{
    m_Jobs.emplace_back(m_Typer.Type(job.key, job.keyboardLayout), std::move(done));
}

void CKeyboardOutput::PutShortcut(const SShortcut& shortcut, const std::string& keyboardLayout, Done done)
{
    m_Jobs.emplace_back(m_Typer.TypeShortcut(shortcut, keyboardLayout), std::move(done));
}

void CKeyboardOutput::Cancel()
{
    m_Typer.Cancel();
    m_Jobs.clear();
}

void CKeyboardOutput::TakeResults()
{
    std::vector<CTypingThread::SResult> results;
    m_Typer.GetResults(results);
    for (const auto& typed : results) {
        // Results are matched by job id rather than by queue position, because a result may arrive
        // for a job that Cancel has already removed, and it must be skipped.
        const auto it = std::find_if(m_Jobs.begin(), m_Jobs.end(), [&](const auto& j) { return j.first == typed.job; });
        if (it == m_Jobs.end())
            continue;
        // The callback is moved out and its entry erased before it runs, so a callback that queues
        // another job cannot disturb the entry being handled.
        const Done done = std::move(it->second);
        m_Jobs.erase(it);
        SOutputResult result;
        switch (typed.outcome) {
        case CTypingThread::EOutcome::Typed:
            result.ok = true;
            break;
        case CTypingThread::EOutcome::CannotType:
            result.message = _("Cannot type on the keyboard.");
            result.hint = KeyboardPermissionHint(typed.openError, DeviceGroupName(kUinputPath));
            break;
        case CTypingThread::EOutcome::NoKeyForChar:
            result.message = Glib::ustring::sprintf(_("Cannot type \"%s\" with the keyboard layout %s."),
                                                    Glib::ustring(1, typed.ch), typed.layoutName);
            break;
        case CTypingThread::EOutcome::Dropped:
            result.message = _("Not typed: cards came faster than they could be typed.");
            break;
        }
        done(result);
    }
}
