#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/CFileHandle.h"

/// The reader emulator program run by a test: lines go to its standard input and are read back
/// from its standard output. A derived class starts the program and fills in the child and the
/// test's ends of its pipes; the child is killed and reaped when the object goes.
class CEmuProcess {
public:
    static constexpr int kWaitMs = 5000;

    CEmuProcess() = default;
    CEmuProcess(const CEmuProcess&) = delete;
    CEmuProcess& operator=(const CEmuProcess&) = delete;
    ~CEmuProcess()
    {
        if (m_Pid > 0 && !m_Reaped) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }

    bool Started() const { return m_Pid > 0; }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(m_In.get(), text.data(), text.size()));
    }

    /// The next line of output, without its newline; empty when none comes within the wait.
    std::string Line()
    {
        std::size_t nl;
        while ((nl = m_Buffer.find('\n')) == std::string::npos)
            if (!_ReadMore())
                return {};
        const std::string line = m_Buffer.substr(0, nl);
        m_Buffer.erase(0, nl + 1);
        return line;
    }

    /// All of the output up to its end (or until nothing comes within the wait).
    std::string ReadAll()
    {
        while (_ReadMore()) {
        }
        std::string all;
        all.swap(m_Buffer);
        return all;
    }

    /// The exit status, or -1 when the program is still running after the wait.
    int Wait()
    {
        for (int i = 0; i < kWaitMs / 10; ++i) {
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

protected:
    pid_t m_Pid = -1;
    CFileHandle m_In, m_Out;

private:
    bool _ReadMore()
    {
        pollfd p{m_Out.get(), POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(m_Out.get(), buf, sizeof(buf));
        if (n <= 0)
            return false;
        m_Buffer.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    bool m_Reaped = false;
    std::string m_Buffer;
};
