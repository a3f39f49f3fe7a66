#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CEmuConverter.h"
#include "CReaderEmu.h"
#include "CReaderEmuServer.h"
#include "core/CFileHandle.h"

namespace emu {

/// One line of the converter: the reader behind it and the TCP port it is reached on.
struct SEmuConverterLine {
    SEmuConfig reader;
    uint16_t port = 0; ///< 0 picks a free port
};

struct SEmuConverterOptions {
    SEmuConverterConfig converter;
    /// The IPv4 address the probe socket and the lines' TCP ports are bound to. Only "0.0.0.0"
    /// hears broadcasts; a single address hears probes sent straight to it.
    std::string address = "0.0.0.0";
    uint16_t udpPort = 9000;
    std::vector<SEmuConverterLine> lines; ///< one or two
};

/// A datagram the converter received, and what it sent back.
struct SEmuProbe {
    std::string from; ///< the sender's address, dotted
    uint16_t fromPort = 0;
    std::vector<uint8_t> data;
    bool answered = false;
    std::string answer;
    /// When it arrived, or when the answer went out.
    std::chrono::steady_clock::time_point time;

    /// One line for the log, e.g. `udp 198.51.100.1:40000 "SEEK N640IP\0" answered`.
    std::string Describe() const;
};

/// A network converter on threads of its own: one answers the discovery probe on UDP, and each
/// line is an emulated reader (CReaderEmuServer) on a TCP port. Every socket is bound in the
/// constructor, so it belongs to the network namespace of the thread that constructs the object;
/// Start, Stop and the other calls may come from any thread.
class CConverterEmuServer {
public:
    /// Throws std::invalid_argument or std::runtime_error.
    explicit CConverterEmuServer(const SEmuConverterOptions& options);
    ~CConverterEmuServer();
    CConverterEmuServer(const CConverterEmuServer&) = delete;
    CConverterEmuServer& operator=(const CConverterEmuServer&) = delete;

    void Start();
    void Stop();

    /// Runs one command as typed on standard input: the converter's own (hold, release, lock,
    /// silent, answer, status, quit) or "line N COMMAND" for the reader on line N; thread-safe.
    std::string Execute(const std::string& command);

    std::size_t LineCount() const { return m_Lines.size(); }
    /// The reader on line `n` (1 or 2).
    CReaderEmuServer& Line(std::size_t n);
    uint16_t LinePort(std::size_t n) const;
    uint16_t UdpPort() const { return m_UdpPort; }
    /// What a probe gets now; empty while silent.
    std::string Answer() const;

    std::vector<SEmuProbe> Probes() const;
    /// Waits until at least `count` datagrams arrived; false after `timeoutMs`.
    bool WaitForProbes(std::size_t count, int timeoutMs);

    /// Readable once a "quit" ended the converter.
    int DoneEvent() const { return m_Done.get(); }
    /// Set before Start; runs on the converter's thread for every datagram.
    void SetProbeSink(std::function<void(const SEmuProbe&)> sink) { m_ProbeSink = std::move(sink); }

private:
    void _Loop();
    void _Receive();
    void _Ports(std::array<uint16_t, CEmuConverter::kLines>& ports,
                std::array<std::string, CEmuConverter::kLines>& connected) const;

    mutable std::mutex m_Mutex; // guards m_Converter and m_Probes
    std::condition_variable m_Changed;
    CEmuConverter m_Converter;
    std::vector<std::unique_ptr<CReaderEmuServer>> m_Lines;
    std::vector<uint16_t> m_LinePorts;
    std::vector<SEmuProbe> m_Probes;

    CFileHandle m_Udp;
    uint16_t m_UdpPort = 0;
    CFileHandle m_Wake;
    CFileHandle m_Done;
    std::atomic<bool> m_Running{false};
    std::thread m_Thread;
    std::function<void(const SEmuProbe&)> m_ProbeSink;
};

} // namespace emu
