#pragma once

#include <chrono>
#include <functional>

#include <poll.h>

#include "reader/port/CRdPort.h"

/// Drives `port` the way its owning worker does (poll, then send, receive and hang-up events in
/// that order) until `done` holds or `limitMs` pass; true when `done` held. Port exceptions
/// propagate to the test.
inline bool PumpPort(CRdPort& port, const std::function<bool()>& done, int limitMs = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{port.m_fd, static_cast<short>(POLLIN | POLLHUP | POLLRDHUP), 0};
        if (!port.OutData.empty() || port.Connecting)
            p.events |= POLLOUT;
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) <= 0)
            continue;
        if (p.revents & POLLOUT)
            port.ProcessSendEvent();
        if (p.revents & POLLIN)
            port.ProcessReceiveEvent();
        if (p.revents & (POLLHUP | POLLRDHUP))
            port.ProcessConnectionClosedEvent();
    }
    return true;
}
