#pragma once

#include <chrono>
#include <string>

#include "CUinputMock.h"
#include "output/CSendKey.h"

/// CSendKey on a clock that moves only when it sleeps; each pause is noted in the
/// mock's log between the events, so a test sees exactly where the keyboard waits.
class CFakeClockSendKey : public CSendKey {
public:
    explicit CFakeClockSendKey(CUinputMock& mock) : m_mock(mock) {}
    // Closed here, while the fake pause is still this object's.
    ~CFakeClockSendKey() override { Close(); }

    void Advance(std::chrono::milliseconds step) { m_now += step; }

protected:
    std::chrono::steady_clock::time_point _Now() const override { return m_now; }
    void _SleepMs(uint32_t ms) override
    {
        m_mock.Note("sleep " + std::to_string(ms));
        m_now += std::chrono::milliseconds(ms);
    }

private:
    CUinputMock& m_mock;
    // Far from the epoch, like a real steady clock, so "never created" is long ago.
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(24)};
};
