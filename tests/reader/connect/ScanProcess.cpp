/*
 * Starts a program found on PATH with its stdout sent to /dev/null and the current environment,
 * and keeps its pid. TerminateAndTime sends SIGTERM and polls until the child is reaped or the
 * limit runs out. The destructor kills and reaps a child that was never reaped, leaving nothing
 * behind.
 */
#include "ScanProcess.h"

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

extern char** environ;

CScanProcess::CScanProcess(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A failed spawn stores -1, so the destructor skips kill and waitpid.
    if (::posix_spawnp(&m_Pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

CScanProcess::~CScanProcess()
{
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
    }
}

std::chrono::milliseconds CScanProcess::TerminateAndTime(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point sent = Clock::now();
    ::kill(m_Pid, SIGTERM);
    while (Clock::now() - sent < limit) {
        int status = 0;
        // Polls with WNOHANG every 10 ms; reaping the child sets m_Pid to -1 so the destructor
        // leaves it alone. On timeout it returns the limit and the child stays for the destructor.
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = -1;
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return limit;
}
