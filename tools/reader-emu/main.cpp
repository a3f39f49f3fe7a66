// keyslate-reader-emu: one emulated card reader on a pseudo-terminal or a TCP port, the card of a
// PC/SC reader talking to vpcd, or a network converter with readers on its lines, driven by
// commands on standard input.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "CConverterEmuServer.h"
#include "CReaderEmuServer.h"
#include "EmuCardFile.h"
#include "EmuHelp.h"
#include "EmuScript.h"
#include "EmuTokens.h"
#include "core/CFileHandle.h"

namespace {

struct SArgs {
    emu::SEmuServerOptions server;
    /// With --converter: the converter; its lines take their readers from `server.reader`.
    bool converter = false;
    emu::SEmuConverterOptions cvt;
    bool pty = false;
    bool noIso = false;
    bool anySpeed = false;
    bool quiet = false;
    std::string cardFile, scriptFile, logFile;
};

std::mutex g_OutLock;

void PrintLine(std::FILE* f, const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_OutLock);
    std::fputs((line + "\n").c_str(), f);
    std::fflush(f);
}

unsigned long Number(const std::string& option, const std::string& text, unsigned long max)
{
    const std::optional<unsigned long> v = emu::ParseEmuNumber(text, max);
    if (!v)
        throw std::invalid_argument(option + " needs a number up to " + std::to_string(max));
    return *v;
}

// "MODEL" or "MODEL@PORT" of each --line: the readers share --serial (the second line's reports
// one more, so that the two can be told apart), --version, --build and --baud.
void SetConverterLines(SArgs& a, const std::string& udp, const std::vector<std::string>& lines)
{
    if (udp.empty())
        throw std::invalid_argument("--converter needs --udp ADDRESS (0.0.0.0 to hear broadcasts)");
    if (lines.empty() || lines.size() > emu::CEmuConverter::kLines)
        throw std::invalid_argument("--converter needs one or two --line MODEL[@PORT]");
    if (!a.server.reader.model.empty())
        throw std::invalid_argument("with --converter, each line's reader is given by --line MODEL");
    if (!a.cardFile.empty() || !a.scriptFile.empty())
        throw std::invalid_argument("with --converter, give cards with \"line N place ...\" commands");
    a.cvt.address = udp;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        emu::SEmuConverterLine line;
        line.reader = a.server.reader;
        if (i > 0 && line.reader.serial < 2147483647)
            ++line.reader.serial;
        const std::size_t at = lines[i].rfind('@');
        line.reader.model = lines[i].substr(0, at);
        if (at != std::string::npos)
            line.port = static_cast<uint16_t>(Number("--line", lines[i].substr(at + 1), 65535));
        a.cvt.lines.push_back(line);
    }
}

// Returns nothing when --help was given.
std::optional<SArgs> ParseArgs(int argc, char** argv)
{
    SArgs a;
    bool tcp = false;
    std::string udp;
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(opt + " needs a value");
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h")
            return std::nullopt;
        if (opt == "--model")
            a.server.reader.model = value();
        else if (opt == "--serial")
            a.server.reader.serial = static_cast<int>(Number(opt, value(), 2147483647));
        else if (opt == "--version")
            a.server.reader.version = value();
        else if (opt == "--build")
            a.server.reader.build = value();
        else if (opt == "--baud")
            a.server.reader.baud = static_cast<unsigned>(Number(opt, value(), 4000000));
        else if (opt == "--any-speed")
            a.anySpeed = true;
        else if (opt == "--no-iso")
            a.noIso = true;
        else if (opt == "--card")
            a.cardFile = value();
        else if (opt == "--script")
            a.scriptFile = value();
        else if (opt == "--log")
            a.logFile = value();
        else if (opt == "--quiet")
            a.quiet = true;
        else if (opt == "--pty")
            a.pty = true;
        else if (opt == "--vpcd")
            a.server.vpcd = value();
        else if (opt == "--tcp") {
            tcp = true;
            a.server.port = static_cast<uint16_t>(Number(opt, value(), 65535));
        } else if (opt == "--converter") {
            a.converter = true;
            a.cvt.converter.model = value();
        } else if (opt == "--udp")
            udp = value();
        else if (opt == "--line")
            lines.push_back(value());
        else if (opt == "--cvt-serial")
            a.cvt.converter.serial = static_cast<int>(Number(opt, value(), 2147483647));
        else if (opt == "--firmware")
            a.cvt.converter.firmware = value();
        else
            throw std::invalid_argument("unknown option " + opt + " (see --help)");
    }
    const bool vpcd = !a.server.vpcd.empty();
    if (static_cast<int>(a.pty) + static_cast<int>(tcp) + static_cast<int>(vpcd) + static_cast<int>(a.converter) != 1)
        throw std::invalid_argument("give exactly one of --pty, --tcp PORT, --vpcd HOST:PORT and --converter NAME");
    if (a.converter) {
        SetConverterLines(a, udp, lines);
        return a;
    }
    if (!udp.empty() || !lines.empty())
        throw std::invalid_argument("--udp and --line belong to --converter");
    if (a.server.reader.model.empty() && !vpcd)
        throw std::invalid_argument("--model is required (see --help for the models)");
    a.server.tcp = tcp;
    return a;
}

// Feeds the complete lines of standard input to the reader or converter and prints each reply.
template <class Server>
void ReadCommands(Server& server, std::string& pending, bool& eof)
{
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
    if (n <= 0) {
        eof = n == 0 || errno != EINTR;
        return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        PrintLine(stdout, server.Execute(line));
    }
}

// Blocked before any loop thread starts, so that the threads inherit the mask and only the
// signalfd sees SIGINT and SIGTERM.
CFileHandle BlockSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    return CFileHandle(::signalfd(-1, &mask, SFD_CLOEXEC));
}

// The request log: standard error, --log FILE or nothing; each line stamped with the time since start.
class CRequestLog {
public:
    explicit CRequestLog(const SArgs& args) : m_Out(args.quiet ? nullptr : stderr)
    {
        if (args.logFile.empty())
            return;
        m_File = std::fopen(args.logFile.c_str(), "a");
        if (!m_File)
            throw std::invalid_argument("cannot write " + args.logFile);
        m_Out = m_File;
    }
    ~CRequestLog()
    {
        if (m_File)
            std::fclose(m_File);
    }
    CRequestLog(const CRequestLog&) = delete;
    CRequestLog& operator=(const CRequestLog&) = delete;

    bool On() const { return m_Out != nullptr; }
    // Called from the loop threads.
    void Print(const std::string& line) const
    {
        char buf[32];
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
        std::snprintf(buf, sizeof(buf), "[%9.3f] ", s);
        PrintLine(m_Out, buf + line);
    }

private:
    std::FILE* m_Out;
    std::FILE* m_File = nullptr;
    const std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
};

// Runs commands from standard input until "quit", SIGINT or SIGTERM; end of input does not end it.
template <class Server>
void ServeCommands(Server& server, int signals)
{
    std::string pending;
    bool eof = false;
    for (;;) {
        pollfd fds[3] = {{server.DoneEvent(), POLLIN, 0}, {signals, POLLIN, 0}, {eof ? -1 : STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents || fds[1].revents)
            break;
        if (fds[2].revents)
            ReadCommands(server, pending, eof);
    }
    server.Stop();
}

int RunReader(const SArgs& args)
{
    CFileHandle signals = BlockSignals();
    // Before the server, so that it outlives the loop threads that print to it.
    const CRequestLog log(args);
    emu::CReaderEmuServer server(args.server);
    if (log.On()) {
        server.SetRequestSink([&log](const emu::SEmuRequest& r) { log.Print(r.Describe()); });
        server.SetScriptSink([&log](const std::string& cmd, const std::string& reply) {
            log.Print("script " + cmd + ": " + reply);
        });
    }
    server.SetAddressSink([](const std::string& path) { PrintLine(stdout, "pty " + path); });
    if (args.noIso)
        server.Execute("iso off");
    if (args.anySpeed)
        server.Execute("speedcheck off");
    if (!args.cardFile.empty())
        server.Execute("card \"" + args.cardFile + "\"");
    PrintLine(stdout, server.Address());
    server.Start();
    if (!args.scriptFile.empty())
        server.RunScript(emu::LoadEmuScript(args.scriptFile));
    ServeCommands(server, signals.get());
    return 0;
}

int RunConverter(const SArgs& args)
{
    CFileHandle signals = BlockSignals();
    // Before the server, so that it outlives the loop threads that print to it.
    const CRequestLog log(args);
    emu::CConverterEmuServer server(args.cvt);
    if (log.On()) {
        server.SetProbeSink([&log](const emu::SEmuProbe& p) { log.Print(p.Describe()); });
        for (std::size_t n = 1; n <= server.LineCount(); ++n)
            server.Line(n).SetRequestSink(
                [&log, n](const emu::SEmuRequest& r) { log.Print("line " + std::to_string(n) + " " + r.Describe()); });
    }
    for (std::size_t n = 1; n <= server.LineCount(); ++n) {
        if (args.noIso)
            server.Line(n).Execute("iso off");
        if (args.anySpeed)
            server.Line(n).Execute("speedcheck off");
    }
    PrintLine(stdout, server.Answer());
    server.Start();
    ServeCommands(server, signals.get());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::optional<SArgs> args = ParseArgs(argc, argv);
        if (!args) {
            std::fputs(emu::EmuHelpText().c_str(), stdout);
            return 0;
        }
        // The card file is checked before anything is printed, so that a typo fails at once.
        if (!args->cardFile.empty())
            emu::LoadEmuCardFile(args->cardFile);
        return args->converter ? RunConverter(*args) : RunReader(*args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyslate-reader-emu: %s\n", e.what());
        return 2;
    }
}
