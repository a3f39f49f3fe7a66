#pragma once

#include <chrono>
#include <thread>

#include <glibmm/main.h>

// Runs the GUI main loop until `done` holds; false after the timeout.
template <class Pred>
bool RunUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto context = Glib::MainContext::get_default();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (context->iteration(false)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
