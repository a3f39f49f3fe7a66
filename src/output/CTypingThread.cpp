/*
 * Runs a worker thread that takes typing commands from a mutex-guarded queue one at a time and
 * turns each into a result that the GUI thread collects. Type, TypeShortcut and CloseKeyboard
 * append commands and set the wake event. _Run pops the front command, types it through _TypeOne
 * with the delays current at that moment, then appends an SResult and the NMsgTyped bit before
 * calling the notify callback. A command with job 0 closes the device instead of typing. When
 * kMaxQueued numbered commands are already waiting, _Queue reports the oldest as Dropped, and the
 * GUI thread drains everything through GetNMsgs and GetResults.
 */
#include "output/CTypingThread.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/prctl.h>

#include "core/CDebugLog.h"
#include "core/Events.h"

namespace {

constexpr const char* kTypingThreadLog = "CTypingThread";

} // namespace

// A null keyboard is replaced by a default CSendKey, so m_pKeyboard is never null after
// construction.
CTypingThread::CTypingThread(std::unique_ptr<CSendKey> keyboard, SLayoutEnv env)
    : m_pKeyboard(keyboard ? std::move(keyboard) : std::make_unique<CSendKey>()), m_Learner(std::move(env)),
      m_hWake(createEvent(false))
{
}

CTypingThread::~CTypingThread()
{
    Stop();
}

void CTypingThread::Start()
{
    // A Start while the thread runs does nothing; m_fStop is cleared first so that a Start after
    // Stop runs the loop again.
    if (m_Thread.joinable())
        return;
    m_fStop = false;
    m_Thread = std::thread(&CTypingThread::_Run, this);
}

void CTypingThread::Stop()
{
    if (!m_Thread.joinable())
        return;
    // The flag is set before the event so that a thread woken from poll sees it. The join waits
    // for the command in progress, and only then is the queue cleared, so commands not yet begun
    // vanish without a result.
    m_fStop = true;
    setEvent(m_hWake.get());
    m_Thread.join();
    std::lock_guard lock(m_Mutex);
    m_Queue.clear();
}

void CTypingThread::SetDelays(uint32_t initMs, uint32_t pressMs, uint32_t releaseMs)
{
    std::lock_guard lock(m_Mutex);
    m_Delays = {initMs, pressMs, releaseMs};
}

uint64_t CTypingThread::Type(const Glib::ustring& key, const std::string& layoutSetting)
{
    return _Queue({0, key, layoutSetting, std::nullopt});
}

uint64_t CTypingThread::TypeShortcut(const SShortcut& shortcut, const std::string& layoutSetting)
{
    return _Queue({0, {}, layoutSetting, shortcut});
}

uint64_t CTypingThread::_Queue(SCommand command)
{
    uint64_t job = 0;
    bool dropped = false;
    {
        std::lock_guard lock(m_Mutex);
        // Job numbers start at 1 because 0 marks the close command, which neither counts toward
        // the limit nor is ever dropped. Example: with 32 texts waiting, the 33rd call reports the
        // first waiting text as Dropped, erases it and appends the new one, leaving 32.
        job = ++m_nLastJob;
        command.job = job;
        const auto waiting = std::count_if(m_Queue.begin(), m_Queue.end(), [](const SCommand& c) { return c.job != 0; });
        if (static_cast<std::size_t>(waiting) >= kMaxQueued) {
            const auto oldest = std::find_if(m_Queue.begin(), m_Queue.end(), [](const SCommand& c) { return c.job != 0; });
            SResult result;
            result.job = oldest->job;
            result.outcome = EOutcome::Dropped;
            m_Results.push_back(std::move(result));
            m_nMsgs |= NMsgTyped;
            m_Queue.erase(oldest);
            dropped = true;
            // One warning per flood: the flag is cleared only when a text is queued while no
            // numbered command waits.
            if (!m_fDropLogged && g_Debug.IsLoggable(LOG_WARNING))
                g_Debug.LogMsgFmt(LOG_WARNING, kTypingThreadLog, "%zu texts waiting to be typed: the oldest are dropped",
                                  kMaxQueued);
            m_fDropLogged = true;
        } else if (waiting == 0) {
            m_fDropLogged = false;
        }
        m_Queue.push_back(std::move(command));
    }
    setEvent(m_hWake.get());
    // The callback runs outside the lock and only when a drop produced a result; otherwise the
    // typing thread does the notifying.
    if (dropped && m_OnNotify)
        m_OnNotify();
    return job;
}

void CTypingThread::Cancel()
{
    std::lock_guard lock(m_Mutex);
    // Close commands (job 0) are kept, so a requested close still happens after cancelling.
    std::erase_if(m_Queue, [](const SCommand& c) { return c.job != 0; });
}

void CTypingThread::CloseKeyboard()
{
    {
        std::lock_guard lock(m_Mutex);
        // A default SCommand has job 0, which _Run reads as close; it waits behind the texts
        // queued before it.
        m_Queue.push_back({});
    }
    setEvent(m_hWake.get());
}

void CTypingThread::GetNMsgs(unsigned int& bits)
{
    std::lock_guard lock(m_Mutex);
    // Reading clears the mask, so each bit is reported once.
    bits = m_nMsgs;
    m_nMsgs = 0;
}

void CTypingThread::GetResults(std::vector<SResult>& results)
{
    std::lock_guard lock(m_Mutex);
    // The move leaves m_Results in an unspecified state; clear makes it empty again for the next
    // results.
    results = std::move(m_Results);
    m_Results.clear();
}

CTypingThread::SResult CTypingThread::_TypeOne(const SCommand& command, const SDelays& delays)
{
    CSendKey& keyboard = *m_pKeyboard;
    // The delays are applied on every job, so a SetDelays call takes effect from the next text
    // begun.
    keyboard.SetInitDelay(delays.init);
    keyboard.SetPressDelay(delays.press);
    keyboard.SetReleaseDelay(delays.release);
    SResult result;
    result.job = command.job;
    // The lights are read once the device exists, as only then does the system set them.
    const bool opened = keyboard.Open();
    result.openError = keyboard.OpenError();
    keyboard.ReadLeds();
    // The layout is learned again for each job from the setting and the lock state just read from
    // the lights.
    keyboard.SetLayout(m_Learner.Learn(command.layoutSetting, keyboard.GetLedLocks()));
    result.layoutName = keyboard.GetLayout().Name();
    gunichar untypable = 0;
    // A shortcut never gives NoKeyForChar. For a text, a failed open skips TypeKey and leaves
    // untypable at 0, so it ends as CannotType; only TypeKey naming a character gives
    // NoKeyForChar.
    if (command.shortcut)
        result.outcome = opened && keyboard.TypeShortcut(*command.shortcut) ? EOutcome::Typed : EOutcome::CannotType;
    else if (opened && keyboard.TypeKey(command.key, &untypable))
        result.outcome = EOutcome::Typed;
    else if (untypable != 0)
        result.outcome = EOutcome::NoKeyForChar;
    else
        result.outcome = EOutcome::CannotType;
    result.ch = untypable;
    return result;
}

void CTypingThread::_Run()
{
    // The pauses are this thread's timing: the kernel's default slack of 50 µs on each sleep
    // would add up over every key of a text.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    // The stop flag is checked only between commands, so a text already begun is always finished.
    while (!m_fStop) {
        SCommand command;
        SDelays delays;
        bool have = false;
        {
            std::lock_guard lock(m_Mutex);
            if (!m_Queue.empty()) {
                command = std::move(m_Queue.front());
                m_Queue.pop_front();
                delays = m_Delays;
                have = true;
            }
        }
        if (!have) {
            // Nothing happens on time here: the wait ends on a new text, on the system setting the
            // keyboard's lights, or on Stop. The event is cleared before the queue is looked at
            // again, and a text queued after that sets it anew, so no wake-up is lost.
            pollfd fds[2] = {{m_hWake.get(), POLLIN, 0}, {m_pKeyboard->GetDeviceFd(), POLLIN, 0}};
            // A closed device reports fd -1, and then only the wake event is polled.
            const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
            if (::poll(fds, count, -1) > 0 && count == 2 && (fds[1].revents & POLLIN) != 0)
                m_pKeyboard->ReadLeds();
            resetEvent(m_hWake.get());
            continue;
        }
        // Job 0 comes only from CloseKeyboard; it produces no result and no notification.
        if (command.job == 0) {
            m_pKeyboard->Close();
            continue;
        }
        SResult result;
        try {
            result = _TypeOne(command, delays);
        } catch (const std::exception& e) {
            // Nothing typed may pass for typed, whatever went wrong.
            if (g_Debug.IsLoggable(LOG_ERROR))
                g_Debug.LogMsgFmt(LOG_ERROR, kTypingThreadLog, "Typing failed: %s", e.what());
            result.job = command.job;
            result.outcome = EOutcome::CannotType;
        }
        {
            // The result and mask bit are published under the lock; the callback then runs outside
            // it.
            std::lock_guard lock(m_Mutex);
            m_Results.push_back(std::move(result));
            m_nMsgs |= NMsgTyped;
        }
        if (m_OnNotify)
            m_OnNotify();
    }
}
