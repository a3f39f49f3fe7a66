#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "CPcscDaemon.h"
#include "reader/pcsc/CCcidConnection.h"

/// Starts `daemon`, skipping the test where this machine cannot run it and failing it where the
/// daemon did not come up.
#define START_PCSCD_OR_SKIP(daemon)                                                                                    \
    do {                                                                                                               \
        std::string why_;                                                                                              \
        const auto outcome_ = (daemon).Start(why_);                                                                    \
        if (outcome_ == CPcscDaemon::Unavailable)                                                                      \
            GTEST_SKIP() << why_;                                                                                      \
        ASSERT_EQ(CPcscDaemon::Started, outcome_) << why_;                                                             \
    } while (0)

// Generous: pcscd polls vpcd about every 0.44 s and may be slow under sanitizers.
inline constexpr std::chrono::seconds kEventTimeout{15};

struct SMonitorEvent {
    CCcidConnection::MsgKind kind;
    std::string reader; // empty for a null name

    bool operator==(const SMonitorEvent& other) const = default;
};

inline void PrintTo(const SMonitorEvent& e, std::ostream* os)
{
    static const char* const kNames[] = {"ReadersChanged", "ReaderAdded", "ReaderRemoved", "CardInserted",
                                         "CardRemoved"};
    *os << (e.kind >= 0 && e.kind <= 4 ? kNames[e.kind] : "?") << "(" << e.reader << ")";
}

/// Collects what one callback receives; the callback runs on the monitor thread.
class CEventRecorder {
public:
    CCcidConnection::Callback Callback()
    {
        return [this](CCcidConnection* monitor, CCcidConnection::MsgKind kind, const char* name) {
            std::lock_guard lock(m_Mutex);
            m_Events.push_back({kind, name ? name : ""});
            m_Monitors.push_back(monitor);
            m_Cv.notify_all();
        };
    }

    std::vector<SMonitorEvent> Events() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Events;
    }
    std::vector<SMonitorEvent> EventsOf(const std::string& reader) const
    {
        std::vector<SMonitorEvent> out;
        for (const auto& e : Events())
            if (e.reader == reader)
                out.push_back(e);
        return out;
    }
    std::vector<CCcidConnection*> Monitors() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Monitors;
    }

    /// Waits until `count` events of `kind` for `reader` have arrived.
    bool WaitFor(CCcidConnection::MsgKind kind, const std::string& reader, std::size_t count = 1,
                 std::chrono::seconds timeout = kEventTimeout) const
    {
        std::unique_lock lock(m_Mutex);
        return m_Cv.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& e : m_Events)
                n += e.kind == kind && e.reader == reader;
            return n >= count;
        });
    }

private:
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Cv;
    std::vector<SMonitorEvent> m_Events;
    std::vector<CCcidConnection*> m_Monitors;
};

/// True when a line of `text` carries the monitor's composed error tag, naming `function` and a
/// line number, followed by `message`.
inline bool HasTaggedError(const std::string& text, const std::string& function, const std::string& message)
{
    const std::string head = "[E CCcidConnection  [CCcidConnection] [" + function + "] [";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        std::size_t p = at + head.size();
        const std::size_t digits = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9')
            ++p;
        if (p > digits && text.compare(p, 3, "]] ") == 0 && text.compare(p + 3, message.size(), message) == 0)
            return true;
    }
    return false;
}

/// The lines of the captured log that contain `text`.
inline std::vector<std::string> LogLines(const CLogCapture& log, const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(log.Text());
    for (std::string line; std::getline(s, line);)
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

/// Waits until at least `count` lines of the captured log contain `text`.
inline bool WaitForLogLines(const CLogCapture& log, const std::string& text, std::size_t count,
                            std::chrono::seconds timeout = kEventTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (LogLines(log, text).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
