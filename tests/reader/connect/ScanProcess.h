#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

/// keyslate-scan (or what runs it) started with its output thrown away, to be signalled: the
/// time from a SIGTERM to its end is what an operator or a script waits.
class CScanProcess {
public:
    explicit CScanProcess(const std::vector<std::string>& argv);
    ~CScanProcess();
    pid_t Pid() const { return m_Pid; }
    /// Sends SIGTERM and waits at most `limit` for the end; the time it took, or `limit` when it
    /// did not end (it is then killed).
    std::chrono::milliseconds TerminateAndTime(std::chrono::milliseconds limit);

private:
    pid_t m_Pid = -1;
};
