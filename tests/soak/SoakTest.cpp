// Thousands of cards through the window's clipboard path, from emulated text and Mifare-frame
// readers on a pseudo-terminal and over TCP, with faults injected at random. Not part of the test
// command: scripts/soak.sh runs it under Xvfb and prints the figures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "MainWindowFixture.h"

// posix_spawn below hands the emulator this process's own environment through this pointer.
extern char** environ;

namespace {

// The emulator runs as a process of its own, so that its request log does not count in the
// memory measured here.
class CEmuProcess {
public:
    CEmuProcess(const std::string& model, bool tcp, const std::string& log)
    {
        int toChild[2], fromChild[2];
        // O_CLOEXEC keeps these ends out of the emulator and any later child; the dup2 copies onto
        // 0 and 1 lose the flag, so the emulator keeps only those two.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> args{KEYSLATE_EMU_PATH, "--model", model, "--serial", "4711", "--log", log};
        if (tcp) {
            args.push_back("--tcp");
            args.push_back("0");
        } else {
            args.push_back("--pty");
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a usable path
        // to the binary.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the emulator");
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends, so when the emulator exits, fgets in ReadLine sees
        // end of file and throws instead of blocking for ever.
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
        const std::string first = ReadLine();
        m_port = tcp ? "127.0.0.1:" + first : first;
    }

    // Writes "quit" before fclose, which flushes the buffered line, then reaps the child so each
    // phase leaves no zombie behind.
    ~CEmuProcess()
    {
        fputs("quit\n", m_in);
        fclose(m_in);
        fclose(m_out);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    const std::string& Port() const { return m_port; }

    // One command per line, flushed at once, answered by exactly one reply line; callers check
    // that the reply starts with "ok".
    std::string Execute(const std::string& command)
    {
        fprintf(m_in, "%s\n", command.c_str());
        fflush(m_in);
        return ReadLine();
    }

private:
    // Lines longer than 511 characters would come back in pieces. Trailing CR and LF are both
    // stripped, so replies compare the same whatever line end the emulator uses.
    std::string ReadLine()
    {
        char buf[512];
        if (fgets(buf, sizeof(buf), m_out) == nullptr)
            throw std::runtime_error("the emulator ended");
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::string m_port;
};

// std::stol skips the spaces after "VmRSS:" and stops at " kB". The result is -1 when the line is
// missing.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The iterator's own open directory is counted too. It is the same at every sample, so comparisons
// between samples are unaffected.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Counts the lines of the emulator's log that contain the quoted token "i"; the summary reports
// these as info requests.
std::size_t CountInfoRequests(const std::string& log)
{
    std::ifstream in(log);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line))
        if (line.find("\"i\"") != std::string::npos)
            ++count;
    return count;
}

using SoakTest = MainWindowTest;

TEST_F(SoakTest, EveryCardIsTransferredOnceAndInOrder)
{
    const char* env = std::getenv("KEYSLATE_SOAK_CARDS");
    // atoi yields 0 for text that is not a number, and then no card is placed at all.
    const int total = env != nullptr ? std::atoi(env) : 10000;
    struct Phase {
        const char* model;
        bool tcp;
        const char* type;
        int hexDigits;
        std::vector<std::string> faults; // the faults a card survives on this family
    };
    // A text reader sends a card line once, unasked: a line dropped or spoilt is a card the reader
    // itself lost. The program asks a Mifare-frame reader again, so every fault must be survived.
    const Phase phases[] = {
        {"Q-7 RD_ALL", false, "Em-Marine", 10, {"delay 300", "split"}},
        {"Q-7 RD_ALL", true, "Em-Marine", 10, {"delay 300", "split"}},
        {"Q-7 USB MF", false, "Mifare Classic 1K", 8, {"drop", "corrupt", "delay 300", "split", "garbage"}},
        {"Q-7 USB MF", true, "Mifare Classic 1K", 8, {"drop", "corrupt", "delay 300", "split", "garbage"}},
    };
    // The fixed seed makes the faults fall on the same cards in every run.
    std::mt19937 random(20261213);
    m_settings->set_string("method", "clipboard");
    m_settings->set_boolean("transfer-enabled", true);
    m_settings->set_uint("transferred", 0);

    int card = 0;
    long rssAfterWarmUp = 0, rssMax = 0, rssEnd = 0;
    int fdsAfterWarmUp = 0, fdsMax = 0, fdsEnd = 0;
    std::size_t faults = 0;
    std::size_t lost = 0;
    std::size_t connections = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const Phase& phase : phases) {
        SCOPED_TRACE(std::string(phase.model) + (phase.tcp ? " over TCP" : " on a pty"));
        // Each phase gets its own log, from emu0.log to emu3.log, named by its index in phases.
        const std::string log = (m_dir.Dir() / ("emu" + std::to_string(&phase - phases) + ".log")).string();
        CEmuProcess emu(phase.model, phase.tcp, log);
        m_settings->set_string("port-type", phase.tcp ? "server" : "comport");
        m_settings->set_string("port-name", emu.Port());
        OpenWindow();
        // The format is chosen only before the first phase; later phases reopen the window without
        // choosing it again.
        if (&phase == phases)
            UseFormat("%.3u,%.5u", "b2 w01");
        ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
        // Each phase ends at the next quarter of total. With total 10 the ends are 2, 5, 7 and 10;
        // card carries on between phases, so the numbers keep rising across readers.
        const int end = total * static_cast<int>(&phase - phases + 1) / 4;
        for (; card < end; ++card) {
            const unsigned number = static_cast<unsigned>(card + 1);
            // About one card in twenty is preceded by a fault, drawn from those this reader family
            // survives.
            if (random() % 20 == 0) {
                const std::string& fault = phase.faults[random() % phase.faults.size()];
                ASSERT_EQ(emu.Execute(fault).rfind("ok", 0), 0u) << fault;
                ++faults;
            }
            // Both families show and store their numbers highest byte first.
            char hex[16];
            // The width comes from hexDigits: number 300 with 10 digits gives "000000012C".
            std::snprintf(hex, sizeof(hex), "%0*X", phase.hexDigits, number);
            const std::string reply = emu.Execute("place \"" + std::string(phase.type) + "\" " + hex);
            ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
            char expected[32];
            // Third byte and low 16 bits: 70000 (0x11170) gives "001,04464", and 300 gives
            // "000,00300".
            std::snprintf(expected, sizeof(expected), "%03u,%05u", (number >> 16) & 0xFF, number & 0xFFFF);
            const bool arrived = RunUntil(
                [&] {
                    const auto view = m_window->GetLastTransferView();
                    return view.transferred == expected;
                },
                20s);
            // A lost card is reported and skipped; an eleventh loss ends the test.
            if (!arrived) {
                ++lost;
                ADD_FAILURE() << "card " << number << " (" << hex << ") not transferred; last: "
                              << m_window->GetLastTransferView().key;
                if (lost > 10)
                    return;
                continue;
            }
            // Counted once: the counter is the number of cards so far, less those lost.
            ASSERT_EQ(m_window->GetLastTransferView().counter.raw(), std::to_string(number - lost)) << "card " << number;
            ASSERT_EQ(emu.Execute("remove").rfind("ok", 0), 0u);
            // The baselines are taken after 5% of the cards, card 500 of 10000. With fewer than 20
            // cards total/20 is 0, this never matches, and the baselines stay 0.
            if (card + 1 == total / 20) {
                rssAfterWarmUp = ResidentKiB();
                fdsAfterWarmUp = OpenDescriptors();
            }
            if ((card + 1) % 500 == 0) {
                rssMax = std::max(rssMax, ResidentKiB());
                fdsMax = std::max(fdsMax, OpenDescriptors());
                std::printf("soak: %d cards, %ld KiB resident, %d descriptors, %zu faults, %.0f s\n", card + 1,
                            ResidentKiB(), OpenDescriptors(), faults,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                std::fflush(stdout);
            }
        }
        // The clipboard holds the phase's last key.
        char last[32];
        // card now equals the phase's end, which is the number of the phase's last card, so this
        // is that card's expected text.
        std::snprintf(last, sizeof(last), "%03u,%05u", (unsigned(card) >> 16) & 0xFF, unsigned(card) & 0xFFFF);
        EXPECT_EQ(ReadClipboardWithXclip(), last);
        CloseWindow();
        // Runs the main loop for 300 ms with a condition that is never met, so the closed window's
        // disconnection has time to reach the emulator before its log is counted.
        RunUntil([] { return false; }, 300ms);
        // The log is read while emu still runs; its destructor sends quit at the end of this
        // iteration.
        connections += CountInfoRequests(log);
    }
    rssEnd = ResidentKiB();
    fdsEnd = OpenDescriptors();
    // The stored total equals total only if no card was lost or counted twice.
    EXPECT_EQ(m_settings->get_uint("transferred"), static_cast<unsigned>(total));
    std::printf("soak: %d cards in %.0f s, %zu faults injected, %zu lost, %zu info requests (connections and "
                "identifications) over 4 readers\n",
                total, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), faults, lost,
                connections);
    std::printf("soak: resident %ld KiB after warm-up, %ld KiB at most, %ld KiB at the end; descriptors %d, %d, %d\n",
                rssAfterWarmUp, rssMax, rssEnd, fdsAfterWarmUp, fdsMax, fdsEnd);
    // Flat: the window's working set may settle, not grow with the cards.
    EXPECT_LT(rssMax - rssAfterWarmUp, 16 * 1024) << "resident memory grew with the cards";
    // A few descriptors of slack are allowed for ones opened and closed in passing.
    EXPECT_LE(fdsMax, fdsAfterWarmUp + 4) << "descriptors grew with the cards";
    // Each reader connects once; a fault may cost a reconnection, never a storm of them.
    EXPECT_LE(connections, 4 + faults) << "reconnect storm";
}

} // namespace
