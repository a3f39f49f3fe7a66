// keyslate-reader-emu: one emulated card reader on a pseudo-terminal or a TCP port, or the
// card of a PC/SC reader talking to vpcd, driven by commands on standard input.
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

#include "CReaderEmuServer.h"
#include "EmuCardFile.h"
#include "EmuHelp.h"
#include "EmuScript.h"
#include "EmuTokens.h"
#include "core/CFileHandle.h"

namespace {

struct SArgs {
    emu::SEmuServerOptions server;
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

// Returns nothing when --help was given.
std::optional<SArgs> ParseArgs(int argc, char** argv)
{
    SArgs a;
    bool tcp = false;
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
        } else
            throw std::invalid_argument("unknown option " + opt + " (see --help)");
    }
    const bool vpcd = !a.server.vpcd.empty();
    if (a.server.reader.model.empty() && !vpcd)
        throw std::invalid_argument("--model is required (see --help for the models)");
    if (static_cast<int>(a.pty) + static_cast<int>(tcp) + static_cast<int>(vpcd) != 1)
        throw std::invalid_argument("give exactly one of --pty, --tcp PORT and --vpcd HOST:PORT");
    a.server.tcp = tcp;
    return a;
}

// Feeds the complete lines of standard input to the reader and prints each reply.
void ReadCommands(emu::CReaderEmuServer& server, std::string& pending, bool& eof)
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

int Run(const SArgs& args)
{
    // Blocked before the loop thread starts, so that it inherits the mask and only the signalfd sees them.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    CFileHandle signals(::signalfd(-1, &mask, SFD_CLOEXEC));

    emu::CReaderEmuServer server(args.server);
    std::FILE* log = args.quiet ? nullptr : stderr;
    std::FILE* logFile = nullptr;
    if (!args.logFile.empty()) {
        logFile = std::fopen(args.logFile.c_str(), "a");
        if (!logFile)
            throw std::invalid_argument("cannot write " + args.logFile);
        log = logFile;
    }
    const auto start = std::chrono::steady_clock::now();
    auto stamp = [start] {
        char buf[32];
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::snprintf(buf, sizeof(buf), "[%9.3f] ", s);
        return std::string(buf);
    };
    if (log) {
        server.SetRequestSink([log, stamp](const emu::SEmuRequest& r) { PrintLine(log, stamp() + r.Describe()); });
        server.SetScriptSink([log, stamp](const std::string& cmd, const std::string& reply) {
            PrintLine(log, stamp() + "script " + cmd + ": " + reply);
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

    std::string pending;
    bool eof = false;
    for (;;) {
        pollfd fds[3] = {{server.DoneEvent(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {eof ? -1 : STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents || fds[1].revents)
            break;
        if (fds[2].revents)
            ReadCommands(server, pending, eof);
    }
    server.Stop();
    if (logFile)
        std::fclose(logFile);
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
        return Run(*args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyslate-reader-emu: %s\n", e.what());
        return 2;
    }
}
