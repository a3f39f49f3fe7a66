#pragma once

#include <chrono>
#include <functional>

#include <csignal>

/// Waits for SIGINT or SIGTERM, or until `seconds` have passed (0: no limit).
void WaitForEnd(const sigset_t& signals, unsigned int seconds);

/// Runs `stop`; when it has not returned within `limit` (a reader call that nothing can cut
/// short, such as a PC/SC transmission to a card that never answers), calls `abandon` on
/// another thread, which must end the process.
void StopWithin(std::chrono::milliseconds limit, const std::function<void()>& stop,
                const std::function<void()>& abandon);
