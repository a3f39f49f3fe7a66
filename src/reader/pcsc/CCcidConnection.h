#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winscard.h>

/// Watches the PC/SC daemon on a thread of its own and tells the registered callbacks when
/// readers come and go and when cards are inserted and removed. One per process: its owner hands
/// it to the threads that follow PC/SC readers.
class CCcidConnection {
public:
    enum MsgKind : int {
        ReadersChanged = 0, ///< the list of readers was rebuilt; the name is null
        ReaderAdded = 1,
        ReaderRemoved = 2,
        CardInserted = 3,
        CardRemoved = 4,
    };
    /// Runs on the monitor thread while the monitor holds its mutex, so it must not call
    /// AddCallback, RemoveCallback, GetReaderNames, Start or Stop of the same object.
    using Callback = std::function<void(CCcidConnection*, MsgKind, const char*)>;

    /// How long the monitor waits after a failed pass before it tries again.
    static constexpr std::chrono::milliseconds kErrorPause{1000};
    /// The monitor gives up at this many failed passes in its life. The daemon going away is not
    /// a failed pass: the monitor waits for it to come back.
    static constexpr int kMaxErrors = 100;

    CCcidConnection() : CCcidConnection(kErrorPause) {}
    /// Tests shorten the pause and lower the limit to reach it quickly.
    explicit CCcidConnection(std::chrono::milliseconds errorPause, int maxErrors = kMaxErrors);
    CCcidConnection(const CCcidConnection&) = delete;
    CCcidConnection& operator=(const CCcidConnection&) = delete;
    ~CCcidConnection();

    /// Registers a callback and starts the monitor if it never ran; the id is the callback's slot.
    /// An empty function is not registered (-1), since an empty slot counts as free.
    int AddCallback(Callback callback);
    void RemoveCallback(int id);
    /// Starts the monitor unless it was started and has not been stopped since.
    void Start();
    /// Ends the monitor's wait and joins it.
    void Stop();

    /// The reader names, from the monitor's table while it has one, else asked of the daemon.
    /// An absent daemon gives an empty list; other PC/SC failures throw CMyException.
    void GetReaderNames(std::vector<std::string>& names);

    /// Calls every callback in slot order, holding the mutex.
    void DoNotifyAll(MsgKind kind, const char* readerName);

private:
    bool OnInitThread();
    void Execute();
    void UpdateReaders();
    void FreeReaderData();
    bool _PauseAfterError();
    /// The daemon went away: its readers are reported removed and a new context is waited for.
    /// False when the monitor was stopped meanwhile.
    bool _ReattachDaemon();
    void _EndThread();
    void _QueryReaderNames(std::vector<std::string>& names);

    std::thread m_Thread;
    std::mutex m_Mutex; // guards m_States and m_Callbacks
    // Only the monitor thread changes the table's shape; it reads it without the mutex while
    // it waits, since the others only read the names.
    std::vector<SCARD_READERSTATE> m_States;
    std::vector<Callback> m_Callbacks;
    std::atomic<SCARDCONTEXT> m_hContext{0};
    std::atomic<bool> m_bRunning{false};

    // Starting and joining the thread, kept apart from m_Mutex so that Stop never waits for a callback.
    std::mutex m_LifeMutex; // guards m_Thread
    // A cancel reaches only a wait already in progress, so Stop repeats it until the thread says it
    // has ended; the mutex also keeps the context from being released under a cancel.
    std::mutex m_StopMutex; // guards m_bThreadEnded and the release of m_hContext
    std::condition_variable m_StopCv;
    bool m_bThreadEnded = false;
    const std::chrono::milliseconds m_ErrorPause;
    const int m_nMaxErrors;
};
