#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glibmm/ustring.h>

#include "core/CFileHandle.h"
#include "output/CLayoutLearner.h"
#include "output/CSendKey.h"

/// Types key texts on a thread of its own, one after the other in the order they were handed
/// over, so that the window's thread never waits for a key. The thread owns the virtual keyboard
/// and learns the keyboard layout before each text. The public calls are made on the GUI thread.
class CTypingThread {
public:
    /// Bits of the notification mask.
    enum NMsgFlag : unsigned int {
        NMsgTyped = 1, ///< results are waiting (GetResults)
    };

    enum class EOutcome {
        Typed,
        CannotType,   ///< the device could not be opened or an event was lost
        NoKeyForChar, ///< the layout cannot type `ch`; nothing was typed
        Dropped,      ///< too many texts were waiting: this, the oldest, was never begun
    };
    /// Texts waiting to be typed: beyond this the oldest is dropped rather than typed long after
    /// its card, into whatever window has the focus by then.
    static constexpr std::size_t kMaxQueued = 32;

    struct SResult {
        uint64_t job = 0;
        EOutcome outcome = EOutcome::Typed;
        gunichar ch = 0;        ///< NoKeyForChar: the character
        std::string layoutName; ///< the layout the text was typed with
        int openError = 0;      ///< CannotType: the errno of opening the device, 0 when it opened
    };

    /// `keyboard` empty: a CSendKey of its own. The learner reads the process's environment.
    explicit CTypingThread(std::unique_ptr<CSendKey> keyboard = {}, SLayoutEnv env = SLayoutEnv::FromProcess());
    ~CTypingThread();
    CTypingThread(const CTypingThread&) = delete;
    CTypingThread& operator=(const CTypingThread&) = delete;

    /// The callback runs on the typing thread, or on the thread that queues a text when that drops
    /// an older one; it must only wake the GUI thread. Set before Start.
    void SetOnNotify(std::function<void()> callback) { m_OnNotify = std::move(callback); }
    void Start();
    /// Waits for the text being typed, if any, to be finished; texts not yet begun are dropped.
    void Stop();

    /// Taken by the next text that begins.
    void SetDelays(uint32_t initMs, uint32_t pressMs, uint32_t releaseMs);
    /// Queues a text; `layoutSetting` is the "keyboard-layout" setting of the moment. Returns the
    /// job number its result will carry, counted from 1.
    uint64_t Type(const Glib::ustring& key, const std::string& layoutSetting);
    /// Queues a shortcut to press, in turn with the texts; its key is found in the layout of the
    /// moment as a text's would be.
    uint64_t TypeShortcut(const SShortcut& shortcut, const std::string& layoutSetting);
    /// Removes the device once the texts queued before have been typed.
    void CloseKeyboard();
    /// Drops every text and shortcut not yet begun; none of them is reported.
    void Cancel();

    void GetNMsgs(unsigned int& bits);
    /// Takes the results that arrived, in the order the texts were queued.
    void GetResults(std::vector<SResult>& results);

private:
    struct SCommand {
        uint64_t job = 0; ///< 0: close the keyboard
        Glib::ustring key;
        std::string layoutSetting;
        std::optional<SShortcut> shortcut; ///< pressed instead of typing `key`
    };
    uint64_t _Queue(SCommand command);
    struct SDelays {
        uint32_t init = 100, press = 5, release = 5;
    };

    void _Run();
    SResult _TypeOne(const SCommand& command, const SDelays& delays);

    // Typing thread only.
    std::unique_ptr<CSendKey> m_pKeyboard;
    CLayoutLearner m_Learner;

    // Shared with the GUI thread; m_Mutex guards the queue, the delays, the results and the mask.
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::deque<SCommand> m_Queue;
    SDelays m_Delays;
    std::vector<SResult> m_Results;
    unsigned int m_nMsgs = 0;
    uint64_t m_nLastJob = 0;
    std::atomic<bool> m_fStop{false};
    bool m_fDropLogged = false; ///< under m_Mutex: one log line for each flood
    CFileHandle m_hWake;
    std::function<void()> m_OnNotify;
};
