/*
 * Runs one CReaderEmu on its own thread behind one transport (pseudo-terminal, TCP port or vpcd
 * link), chosen once from the options. Each pass of the loop, under m_Mutex, runs due script steps
 * and timers, lets the transport follow the emulator, writes every due output chunk and handles a
 * requested hang-up. It then polls the wake event and the transport's descriptors until the
 * nearest deadline. Calls from other threads take the same mutex and set the wake event, so the
 * loop recomputes its deadline after any change. New log entries notify m_Changed for
 * WaitForRequest. Start launches the loop; Stop or a "quit" ends it.
 */
#include "CReaderEmuServer.h"

#include <stdexcept>

#include "CEmuPtyTransport.h"
#include "CEmuTcpTransport.h"
#include "CEmuVpcdTransport.h"
#include "core/Events.h"

namespace emu {

namespace {

// Checks which model and transport may be combined. Without vpcd the PC/SC model is refused. With
// vpcd a TCP port is refused, an empty model becomes the PC/SC one, and any other model is
// refused.
SEmuConfig ReaderConfig(const SEmuServerOptions& options)
{
    const std::string pcsc = PcscEmuModel().infoName;
    SEmuConfig config = options.reader;
    if (options.vpcd.empty()) {
        if (config.model == pcsc)
            throw std::invalid_argument("\"" + pcsc + "\" is a PC/SC reader: its card is played through vpcd");
        return config;
    }
    if (options.tcp)
        throw std::invalid_argument("the card of a PC/SC reader talks to vpcd, not on a TCP port of its own");
    if (config.model.empty())
        config.model = pcsc;
    if (config.model != pcsc)
        throw std::invalid_argument("through vpcd the emulator plays the card of the PC/SC reader \"" + pcsc +
                                    "\", not \"" + config.model + "\"");
    return config;
}

// Transports are chosen in this order: vpcd, then TCP, then the given pseudo-terminal master, then
// a new pseudo-terminal.
std::unique_ptr<CEmuTransport> MakeTransport(const SEmuServerOptions& options, unsigned baud)
{
    if (!options.vpcd.empty())
        return std::make_unique<CEmuVpcdTransport>(options.vpcd);
    if (options.tcp)
        return std::make_unique<CEmuTcpTransport>(options.port, options.address);
    if (options.ptyMaster >= 0)
        return std::make_unique<CEmuPtyTransport>(baud, options.ptyMaster);
    return std::make_unique<CEmuPtyTransport>(baud);
}

} // namespace

CReaderEmuServer::CReaderEmuServer(const SEmuServerOptions& options)
    : m_Emu(ReaderConfig(options)), m_Transport(MakeTransport(options, m_Emu.LineRate())), m_Tcp(options.tcp),
      m_TcpAddress(options.address == "0.0.0.0" ? "127.0.0.1" : options.address), m_Vpcd(!options.vpcd.empty()),
      m_Wake(createEvent(false)), m_Done(createEvent(false))
{
    if (m_Wake.get() < 0 || m_Done.get() < 0)
        throw std::runtime_error("cannot create the emulator's events");
    // The emulator calls this under m_Mutex on whichever thread made the entry. notify_all wakes
    // WaitForRequest, which rescans the log.
    m_Emu.SetRequestSink([this](const SEmuRequest& r) {
        if (m_RequestSink)
            m_RequestSink(r);
        m_Changed.notify_all();
    });
}

CReaderEmuServer::~CReaderEmuServer()
{
    Stop();
}

void CReaderEmuServer::Start()
{
    // A second Start while the thread runs does nothing.
    if (m_Thread.joinable())
        return;
    m_Running = true;
    m_Thread = std::thread(&CReaderEmuServer::_Loop, this);
}

void CReaderEmuServer::Stop()
{
    if (!m_Thread.joinable())
        return;
    // The flag is cleared before the event is set, so the loop, woken from poll, sees it and exits
    // before join.
    m_Running = false;
    setEvent(m_Wake.get());
    m_Thread.join();
}

std::string CReaderEmuServer::Address() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Transport->Address();
}

std::string CReaderEmuServer::PortName() const
{
    const std::string address = Address();
    return m_Tcp ? m_TcpAddress + ":" + address : address;
}

std::string CReaderEmuServer::Peer() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Transport->Peer();
}

void CReaderEmuServer::SetHeldBy(const std::string& host)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Transport->SetHeldBy(host);
}

std::string CReaderEmuServer::Execute(const std::string& command)
{
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        reply = m_Emu.Execute(command, CReaderEmu::Clock::now());
    }
    // The command may have queued output or timers. Waking the loop makes it recompute its poll
    // timeout instead of sleeping on the old one.
    setEvent(m_Wake.get());
    return reply;
}

void CReaderEmuServer::RunScript(const std::vector<SEmuScriptStep>& steps)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Delays add up from now: steps of 100 ms and 200 ms run at now + 100 ms and now + 300 ms.
        // Steps go after any steps already queued.
        CReaderEmu::Clock::time_point due = CReaderEmu::Clock::now();
        for (const SEmuScriptStep& step : steps) {
            due += step.delay;
            m_Script.push_back({due, step.command});
        }
    }
    setEvent(m_Wake.get());
}

std::vector<SEmuRequest> CReaderEmuServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Emu.Requests();
}

std::size_t CReaderEmuServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Emu.Requests().size();
}

bool CReaderEmuServer::WaitForRequest(const std::function<bool(const SEmuRequest&)>& match, int timeoutMs,
                                      std::size_t from)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // wait_for with a predicate returns the predicate's last result, so a match that arrives just
    // at the timeout still counts. Entries before `from` are never examined.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const std::vector<SEmuRequest>& log = m_Emu.Requests();
        for (std::size_t i = from; i < log.size(); ++i)
            if (match(log[i]))
                return true;
        return false;
    });
}

// Order matters: script commands and timers run first, so output they queue is written in the same
// pass. The hang-up is handled after that output has been handed to the transport.
void CReaderEmuServer::_RunDue(CReaderEmu::Clock::time_point now)
{
    while (!m_Script.empty() && m_Script.front().due <= now) {
        const std::string command = m_Script.front().command;
        m_Script.pop_front();
        const std::string reply = m_Emu.Execute(command, now);
        if (m_ScriptSink)
            m_ScriptSink(command, reply);
    }
    m_Emu.Tick(now);
    m_Transport->Follow(m_Emu, now);
    std::vector<uint8_t> chunk;
    while (m_Emu.TakeOutput(now, chunk))
        m_Transport->Write(chunk);
    // TakeHangup reports a "hangup" command only once.
    if (m_Emu.TakeHangup()) {
        // A USB reader loses power when unplugged; a converter line keeps its reader powered;
        // a card pulled from a PC/SC reader loses its own power.
        if (m_Vpcd)
            m_Emu.ResetLink();
        else if (m_Tcp)
            m_Emu.DiscardOutput();
        else
            m_Emu.PowerCycle();
        m_Transport->HangUp();
        m_Emu.Note("hung up");
        // Only a pseudo-terminal gets a new path after hanging up. TCP and vpcd keep their
        // address, so the address sink is not called for them.
        if (!m_Tcp && !m_Vpcd && m_AddressSink)
            m_AddressSink(m_Transport->Address());
    }
    if (m_Emu.QuitRequested())
        m_Running = false;
}

// Takes the earlier of the emulator's next due time and the front script step, then the smaller of
// that and the transport's own timeout, where -1 means none. Example: due in 2.3 ms → 3; with a
// transport timeout of 10 the result is 3, and with -1 it is also 3.
int CReaderEmuServer::_Timeout(CReaderEmu::Clock::time_point now, int timeoutMs) const
{
    std::optional<CReaderEmu::Clock::time_point> due = m_Emu.NextDue();
    if (!m_Script.empty() && (!due || m_Script.front().due < *due))
        due = m_Script.front().due;
    if (!due)
        return timeoutMs;
    // Round up, so that the wake-up never comes before the deadline and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    const int ms = left < 0 ? 0 : static_cast<int>(left);
    return timeoutMs < 0 || ms < timeoutMs ? ms : timeoutMs;
}

void CReaderEmuServer::_Loop()
{
    while (m_Running) {
        // The wake event is always fds[0]; the transport appends its descriptors after it, which
        // is why Process is told to start at index 1.
        std::vector<pollfd> fds{{m_Wake.get(), POLLIN, 0}};
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            try {
                _RunDue(CReaderEmu::Clock::now());
                // A "quit" run by _RunDue ends the loop at once, without polling again.
                if (!m_Running)
                    break;
                m_Transport->Prepare(fds, timeoutMs);
            } catch (const std::exception& e) {
                m_Emu.Note(std::string("error: ") + e.what());
            }
            // Computed even after an exception, so timers still bound the wait.
            timeoutMs = _Timeout(CReaderEmu::Clock::now(), timeoutMs);
        }
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        // On a timeout or a failed poll, the next pass runs the due timers.
        if (n <= 0)
            continue;
        // Resetting the event keeps the next poll from returning at once for a wake-up already
        // handled.
        if (fds[0].revents & POLLIN)
            resetEvent(m_Wake.get());
        std::lock_guard<std::mutex> lock(m_Mutex);
        try {
            const auto now = CReaderEmu::Clock::now();
            m_Transport->Process(fds, 1, m_Emu, now);
            _RunDue(now);
        } catch (const std::exception& e) {
            m_Emu.Note(std::string("error: ") + e.what());
        }
    }
    // Set however the loop ends, whether by "quit" or by Stop.
    setEvent(m_Done.get());
}

} // namespace emu
