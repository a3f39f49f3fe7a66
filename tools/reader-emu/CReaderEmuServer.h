#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CEmuTransport.h"
#include "CReaderEmu.h"
#include "EmuScript.h"
#include "core/CFileHandle.h"

namespace emu {

struct SEmuServerOptions {
    SEmuConfig reader;
    bool tcp = false;   ///< a TCP port instead of a pseudo-terminal
    uint16_t port = 0;  ///< with `tcp`: the port, 0 = any free one
    /// With `tcp`: the IPv4 address to listen on; a converter's line listens on the converter's.
    std::string address = "127.0.0.1";
    /// "HOST:PORT" of vpcd: instead of a serial reader, play the card of a PC/SC reader, which
    /// connects there while it is on the reader. `reader.model` may then stay empty; it can
    /// only be "Q-7 MF CCID".
    std::string vpcd;
    /// Serve this pseudo-terminal master (a copy of it) instead of a new pseudo-terminal: the
    /// line behind a device node that a test emulates. -1 = a new one.
    int ptyMaster = -1;
};

/// An emulated reader on its own thread: the I/O loop polls the transport, a wake-up event
/// and the timers of answers and script steps. Usable in-process from tests; the
/// keyslate-reader-emu program is this plus standard input.
class CReaderEmuServer {
public:
    /// Creates the reader and opens the transport; throws std::invalid_argument or std::runtime_error.
    /// A TCP port is bound here, in the network namespace of the constructing thread, so the loop
    /// thread of Start may run in any namespace.
    explicit CReaderEmuServer(const SEmuServerOptions& options);
    ~CReaderEmuServer();
    CReaderEmuServer(const CReaderEmuServer&) = delete;
    CReaderEmuServer& operator=(const CReaderEmuServer&) = delete;

    void Start();
    void Stop();

    /// The pseudo-terminal's path, the TCP port number, or vpcd's "HOST:PORT".
    std::string Address() const;
    /// What the program is given as its port name: the path, or "ADDRESS:PORT" ("127.0.0.1:PORT"
    /// for a port listening on all addresses). With vpcd the program's port is the PC/SC reader
    /// pcscd names; this is then vpcd's "HOST:PORT".
    std::string PortName() const;
    /// The address of the program connected to the TCP port; empty when none.
    std::string Peer() const;
    /// Marks the TCP port held by `host`, so that connections are refused; empty frees it.
    void SetHeldBy(const std::string& host);

    /// Runs one command as typed on standard input; thread-safe.
    std::string Execute(const std::string& command);
    /// Queues timed steps; each runs on the loop thread when due.
    void RunScript(const std::vector<SEmuScriptStep>& steps);

    std::vector<SEmuRequest> Requests() const;
    std::size_t RequestCount() const;
    /// Waits until a log entry from index `from` on matches; false after `timeoutMs`.
    bool WaitForRequest(const std::function<bool(const SEmuRequest&)>& match, int timeoutMs, std::size_t from = 0);

    /// Readable once a "quit" ended the loop.
    int DoneEvent() const { return m_Done.get(); }

    // Sinks are set before Start and run on whichever thread makes the entry, under the lock.
    void SetRequestSink(std::function<void(const SEmuRequest&)> sink) { m_RequestSink = std::move(sink); }
    /// A new pseudo-terminal path after a hang-up.
    void SetAddressSink(std::function<void(const std::string&)> sink) { m_AddressSink = std::move(sink); }
    /// Each script step with the reply it got.
    void SetScriptSink(std::function<void(const std::string&, const std::string&)> sink) { m_ScriptSink = std::move(sink); }

private:
    void _Loop();
    void _RunDue(CReaderEmu::Clock::time_point now);
    int _Timeout(CReaderEmu::Clock::time_point now, int timeoutMs) const;

    struct SStep {
        CReaderEmu::Clock::time_point due;
        std::string command;
    };

    mutable std::mutex m_Mutex; // guards m_Emu, m_Transport and m_Script
    std::condition_variable m_Changed;
    CReaderEmu m_Emu;
    std::unique_ptr<CEmuTransport> m_Transport;
    bool m_Tcp;
    std::string m_TcpAddress;
    bool m_Vpcd;
    std::deque<SStep> m_Script;

    CFileHandle m_Wake;
    CFileHandle m_Done;
    std::atomic<bool> m_Running{false};
    std::thread m_Thread;

    std::function<void(const SEmuRequest&)> m_RequestSink;
    std::function<void(const std::string&)> m_AddressSink;
    std::function<void(const std::string&, const std::string&)> m_ScriptSink;
};

} // namespace emu
