#pragma once

#include <csignal>

/// Waits for SIGINT or SIGTERM, or until `seconds` have passed (0: no limit).
void WaitForEnd(const sigset_t& signals, unsigned int seconds);
