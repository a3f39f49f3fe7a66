#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "CDesktopSession.h"
#include "RunUntil.h"

/// Drives keyslate_clipboard_probe, the focused application of a desktop test. While it waits for
/// an answer it runs this process's main loop, since KeySlate's window serves the clipboard there.
class CProbeClient {
public:
    explicit CProbeClient(const CDesktopSession& desktop)
    {
        m_Pid = desktop.Spawn({KEYSLATE_CLIPBOARD_PROBE},
                              {{"GDK_BACKEND", "wayland"}, {"GTK_A11Y", "none"}, {"GSK_RENDERER", "cairo"}}, m_In,
                              m_Out);
        if (m_Out >= 0)
            ::fcntl(m_Out, F_SETFL, ::fcntl(m_Out, F_GETFL) | O_NONBLOCK);
    }
    ~CProbeClient()
    {
        if (m_In >= 0)
            ::close(m_In); // the probe ends at the end of its input
        if (m_Pid > 0) {
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_Pid, SIGKILL);
                    ::waitpid(m_Pid, &status, 0);
                    break;
                }
                RunUntil([] { return false; }, std::chrono::milliseconds(20));
            }
        }
        if (m_Out >= 0)
            ::close(m_Out);
    }
    CProbeClient(const CProbeClient&) = delete;
    CProbeClient& operator=(const CProbeClient&) = delete;

    bool Started() const { return m_Pid > 0; }

    /// Waits until the probe's window has the keyboard focus.
    bool WaitActive(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (Ask("active") == "active 1")
                return true;
            RunUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        return false;
    }

    /// The clipboard's text as the focused application reads it; nothing when it has none.
    std::optional<std::string> Read()
    {
        const std::string answer = Ask("read");
        if (answer.rfind("text ", 0) != 0)
            return std::nullopt;
        std::string text;
        for (std::size_t i = 5; i + 1 < answer.size(); i += 2)
            text += static_cast<char>(std::stoi(answer.substr(i, 2), nullptr, 16));
        return text;
    }

    /// One command and its answer line; empty after a timeout.
    std::string Ask(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const std::string line = command + "\n";
        if (::write(m_In, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {};
        for (;;) {
            const auto eol = m_Buffer.find('\n');
            if (eol != std::string::npos) {
                std::string answer = m_Buffer.substr(0, eol);
                m_Buffer.erase(0, eol + 1);
                if (answer == "ready")
                    continue;
                return answer;
            }
            const bool more = RunUntil(
                [&] {
                    char buf[512];
                    const ssize_t n = ::read(m_Out, buf, sizeof(buf));
                    if (n > 0)
                        m_Buffer.append(buf, static_cast<std::size_t>(n));
                    return m_Buffer.find('\n') != std::string::npos;
                },
                timeout);
            if (!more)
                return {};
        }
    }

private:
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
    std::string m_Buffer;
};
