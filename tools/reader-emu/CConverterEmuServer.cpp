/*
 * Emulates a network converter: a UDP socket answers discovery probes on a thread of its own, and
 * each line is a CReaderEmuServer on its own TCP port. The constructor binds every socket; Start
 * starts the lines and then the probe thread, and Stop ends that thread through the wake event
 * before stopping the lines. Commands and datagrams both read the lines' ports and peers before
 * taking the mutex that guards the converter and the probe log, and every datagram is logged and
 * wakes WaitForProbes.
 */
#include "CConverterEmuServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "EmuTokens.h"
#include "core/Events.h"

namespace emu {

namespace {

// Converters answer datagrams of any size; this is only how much of one the log keeps.
constexpr std::size_t kDatagramSize = 2048;
// Datagrams taken per wake-up, so that a flood cannot keep Stop waiting.
constexpr int kDatagramsPerWake = 64;

// The errno text is read here, so this must be called right after the call that failed.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Quote(const std::string& word)
{
    // An empty word or one holding a blank or tab is wrapped in double quotes, so a line's command
    // rebuilt from split words keeps each word whole.
    return word.empty() || word.find_first_of(" \t") != std::string::npos ? "\"" + word + "\"" : word;
}

} // namespace

std::string SEmuProbe::Describe() const
{
    // Bytes are escaped so the log line stays printable: NUL as \0, a quote or backslash after a
    // backslash, other control and non-ASCII bytes as hex, e.g. 0x0D as \x0D.
    std::string s = "udp " + from + ":" + std::to_string(fromPort) + " \"";
    for (uint8_t b : data) {
        char buf[8];
        if (b == 0)
            s += "\\0";
        else if (b == '"' || b == '\\')
            s += std::string("\\") + static_cast<char>(b);
        else if (b < 0x20 || b >= 0x7F) {
            std::snprintf(buf, sizeof(buf), "\\x%02X", b);
            s += buf;
        } else
            s += static_cast<char>(b);
    }
    return s + "\" " + (answered ? "answered \"" + answer + "\"" : "not answered");
}

CConverterEmuServer::CConverterEmuServer(const SEmuConverterOptions& options)
    : m_Converter(options.converter), m_Wake(createEvent(false)), m_Done(createEvent(false))
{
    if (m_Wake.get() < 0 || m_Done.get() < 0)
        throw std::runtime_error("cannot create the converter's events");
    if (options.lines.empty() || options.lines.size() > CEmuConverter::kLines)
        throw std::invalid_argument("a converter has one or two lines");

    // Non-blocking, so _Receive can drain the socket until recvfrom fails instead of stalling the
    // loop.
    m_Udp.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (m_Udp.get() < 0)
        Fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.udpPort);
    if (::inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + options.address);
    if (::bind(m_Udp.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        Fail("bind udp " + options.address + ":" + std::to_string(options.udpPort));
    socklen_t len = sizeof(addr);
    // With udpPort 0 the kernel picks the port; it is read back here so UdpPort reports the real
    // one.
    if (::getsockname(m_Udp.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        Fail("getsockname");
    m_UdpPort = ntohs(addr.sin_port);

    for (const SEmuConverterLine& line : options.lines) {
        SEmuServerOptions o;
        o.reader = line.reader;
        o.tcp = true;
        o.port = line.port;
        o.address = options.address;
        m_Lines.push_back(std::make_unique<CReaderEmuServer>(o));
        // The TCP line's Address() text is parsed as its port, so a line asked for port 0 records
        // the port it got; std::stoul throws when that text does not start with a number.
        m_LinePorts.push_back(static_cast<uint16_t>(std::stoul(m_Lines.back()->Address())));
    }
}

CConverterEmuServer::~CConverterEmuServer()
{
    Stop();
}

void CConverterEmuServer::Start()
{
    // A second Start while the thread exists does nothing.
    if (m_Thread.joinable())
        return;
    for (auto& line : m_Lines)
        line->Start();
    m_Running = true;
    m_Thread = std::thread(&CConverterEmuServer::_Loop, this);
}

void CConverterEmuServer::Stop()
{
    if (m_Thread.joinable()) {
        // m_Running is cleared before the wake event is set, so the loop sees false after poll
        // returns and join does not hang.
        m_Running = false;
        setEvent(m_Wake.get());
        m_Thread.join();
    }
    // Lines are stopped even when the probe thread never ran or already ended after "quit".
    for (auto& line : m_Lines)
        line->Stop();
}

CReaderEmuServer& CConverterEmuServer::Line(std::size_t n)
{
    // Lines are numbered from 1 as in commands: n 1 is m_Lines[0].
    if (n == 0 || n > m_Lines.size())
        throw std::out_of_range("the converter has no line " + std::to_string(n));
    return *m_Lines[n - 1];
}

uint16_t CConverterEmuServer::LinePort(std::size_t n) const
{
    if (n == 0 || n > m_LinePorts.size())
        throw std::out_of_range("the converter has no line " + std::to_string(n));
    return m_LinePorts[n - 1];
}

void CConverterEmuServer::_Ports(std::array<uint16_t, CEmuConverter::kLines>& ports,
                                 std::array<std::string, CEmuConverter::kLines>& connected) const
{
    // Slots past the configured lines stay 0 and empty; with one line, ports[1] is 0.
    ports.fill(0);
    connected.fill({});
    for (std::size_t i = 0; i < m_Lines.size(); ++i) {
        ports[i] = m_LinePorts[i];
        connected[i] = m_Lines[i]->Peer();
    }
}

std::string CConverterEmuServer::Answer() const
{
    std::array<uint16_t, CEmuConverter::kLines> ports;
    std::array<std::string, CEmuConverter::kLines> connected;
    _Ports(ports, connected);
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Converter.Answer(ports, connected).value_or("");
}

std::string CConverterEmuServer::Execute(const std::string& command)
{
    std::vector<std::string> words;
    try {
        words = SplitEmuCommand(command);
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    }
    if (words.empty())
        return "ok";
    if (words[0] == "quit") {
        if (words.size() != 1)
            return "error: \"quit\" takes no value";
        // Ends the probe thread and sets m_Done for whoever watches DoneEvent; the lines keep
        // serving until Stop.
        m_Running = false;
        setEvent(m_Wake.get());
        setEvent(m_Done.get());
        return "ok";
    }
    if (words[0] == "line") {
        // Fewer than three words is refused before any number is parsed, so words[2] below always
        // exists.
        const std::optional<unsigned long> n = words.size() >= 3 ? ParseEmuNumber(words[1], m_Lines.size()) : std::nullopt;
        if (!n || *n == 0)
            return "error: \"line\" takes a line number (1 to " + std::to_string(m_Lines.size()) +
                   ") and a reader command";
        if (words[2] == "quit")
            return "error: \"quit\" ends the whole converter: type it alone";
        std::string rest;
        // The reader command is rejoined from its words, quoting each one that needs it.
        for (std::size_t i = 2; i < words.size(); ++i)
            rest += (i > 2 ? " " : "") + Quote(words[i]);
        return m_Lines[*n - 1]->Execute(rest);
    }
    std::array<uint16_t, CEmuConverter::kLines> ports;
    std::array<std::string, CEmuConverter::kLines> connected;
    _Ports(ports, connected);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string reply = m_Converter.Execute(words, ports, connected);
    // After every converter command each line's holder is copied from the converter, so hold and
    // release reach the reader servers.
    for (std::size_t i = 0; i < m_Lines.size(); ++i)
        m_Lines[i]->SetHeldBy(m_Converter.HeldBy(i));
    return reply;
}

std::vector<SEmuProbe> CConverterEmuServer::Probes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Probes;
}

bool CConverterEmuServer::WaitForProbes(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Probes.size() >= count; });
}

void CConverterEmuServer::_Receive()
{
    // At most kDatagramsPerWake are taken before returning to poll, so a Stop set meanwhile is
    // seen.
    for (int taken = 0; taken < kDatagramsPerWake; ++taken) {
        uint8_t buf[kDatagramSize];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        // A datagram longer than kDatagramSize is cut to that size; recvfrom drops the rest.
        const ssize_t n = ::recvfrom(m_Udp.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 && errno == EINTR)
            continue;
        // The socket is drained (EAGAIN) or failed: this round ends and poll waits again.
        if (n < 0)
            return;
        SEmuProbe probe;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
        probe.from = address;
        probe.fromPort = ntohs(from.sin_port);
        probe.data.assign(buf, buf + n);
        // The lines are asked before the lock is taken, as Execute does.
        std::array<uint16_t, CEmuConverter::kLines> ports;
        std::array<std::string, CEmuConverter::kLines> connected;
        _Ports(ports, connected);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only datagrams IsProbe accepts are answered, and only while the converter has an answer;
        // all others are logged unanswered.
        if (CEmuConverter::IsProbe(buf, static_cast<std::size_t>(n))) {
            if (const std::optional<std::string> answer = m_Converter.Answer(ports, connected)) {
                probe.answer = *answer;
                // answered is true only when sendto accepted the whole reply.
                probe.answered = ::sendto(m_Udp.get(), answer->data(), answer->size(), 0,
                                          reinterpret_cast<const sockaddr*>(&from), len) >= 0;
            }
        }
        probe.time = std::chrono::steady_clock::now();
        m_Probes.push_back(probe);
        // The sink runs with the mutex held, so it must not call Probes, Answer, Execute or
        // WaitForProbes, which take that mutex.
        if (m_ProbeSink)
            m_ProbeSink(probe);
        m_Changed.notify_all();
    }
}

void CConverterEmuServer::_Loop()
{
    while (m_Running) {
        pollfd fds[2] = {{m_Wake.get(), POLLIN, 0}, {m_Udp.get(), POLLIN, 0}};
        // poll waits without a timeout; a failed poll, such as one interrupted by a signal, simply
        // loops.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The wake event is reset so the next poll blocks again; m_Running is checked at the head
        // of the loop.
        if (fds[0].revents & POLLIN)
            resetEvent(m_Wake.get());
        if (fds[1].revents & POLLIN)
            _Receive();
    }
}

} // namespace emu
