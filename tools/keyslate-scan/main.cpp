// keyslate-scan: runs the connection thread on one port, or reader discovery, without the window and
// prints each event at once, so an operator can see whether a reader works and is found.

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <pthread.h>

#include <gio/gio.h>
#include <giomm/init.h>

#include "ScanArgs.h"
#include "ScanJournal.h"
#include "ScanList.h"
#include "ScanWait.h"
#include "core/CDebugLog.h"
#include "core/Convert.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "reader/connect/CConnectThread.h"
#include "reader/pcsc/CCcidConnection.h"
#include "settings/CAppSettings.h"

namespace {
const char* kUsage =
    "usage: keyslate-scan --port TYPE:NAME [--model NAME] [--seconds N]\n"
    "       keyslate-scan --list [--search-ip] [--seconds N]\n"
    "       keyslate-scan --journal FILE [--csv] [--search TEXT] [--card NUMBER] [--failures] [--today]\n"
    "       keyslate-scan --help\n"
    "  --port     watch one reader and print its connection and card events;\n"
    "             TYPE is comport, server or ccid; NAME the device path, address or PC/SC reader name\n"
    "  --model    the reader's model when known (chooses the opening speed)\n"
    "  --list     find readers as the window does and print the whole list after every change:\n"
    "             reader<TAB>type<TAB>port<TAB>as the port list shows it<TAB>status<TAB>client, then end\n"
    "  --search-ip  also look for network converters (else the setting \"search-ip\" decides)\n"
    "  --seconds  stop after N seconds (default: at Ctrl+C or SIGTERM)\n"
    "  --journal  print the transfer journal FILE (journal.db in the program's folder), newest first,\n"
    "             as a table; what readers and cards sent is shown with control characters escaped\n"
    "  --csv      write the journal's rows as CSV instead, as the window exports them\n"
    "  --search   only rows whose card number, key or format title holds TEXT\n"
    "  --card     only the rows of the card NUMBER, as the journal shows it\n"
    "  --failures only the transfers that failed\n"
    "  --today    only today's rows\n"
    "When the settings \"debug-write-log\" and \"debug-log-level\" ask for it, the reader's traffic\n"
    "and events are appended to the program's debug log, keyslate.log in the program's folder\n"
    "(~/.config/keyslate), as the window writes them.\n";

/// Appends to the window's debug log, so that a desk can capture a reader's traffic without a display;
/// the log is never cleared here, since the window's log of the same day may be in it.
void OpenDebugLog(const CAppSettings& settings)
{
    if (!settings.GetDebugLog())
        return;
    try {
        const std::filesystem::path folder = get_program_data_dir();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "keyslate-scan: no debug log: %s: %s\n", folder.c_str(), error.message().c_str());
            return;
        }
        g_Debug.SetFileName((folder / kLogFileName).string());
        g_Debug.SetLogLevel(settings.GetLogLevel());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyslate-scan: no debug log: %s\n", e.what());
    }
}

const char* TypeName(CardType type)
{
    return type < kCardTypeCount ? kCardTypeNames[type] : "";
}

/// Prints the thread's events; runs on the connection thread, right after each event, so that
/// nothing is merged or lost between two looks.
class CScanPrinter {
public:
    explicit CScanPrinter(CConnectThread& thread) : m_Thread(thread) {}

    void OnNotify()
    {
        unsigned int bits = 0;
        m_Thread.GetNMsgs(bits);
        if (bits & NMsgConnection)
            _PrintConnection();
        if (bits & NMsgCard)
            _PrintCards();
    }

    /// Read after the thread has stopped, or while it is left behind at the end.
    bool EverConnected() const { return m_EverConnected.load(); }

private:
    void _PrintConnection()
    {
        const ConnectionStatus status = m_Thread.GetConnectStatus();
        if (status == m_LastStatus || status == CS_CONNECTING)
            return;
        m_LastStatus = status;
        if (status == CS_CONNECTED) {
            m_EverConnected = true;
            const SReaderIdentity reader = m_Thread.GetReaderInfo();
            std::printf("connected %s s/n %d fw %s\n", reader.model < kRdModelCount ? kRdModelNames[reader.model] : "",
                        reader.serial, version_to_str(reader.version).c_str());
        } else {
            std::printf("disconnected\n");
        }
        std::fflush(stdout);
    }

    void _PrintCards()
    {
        std::vector<CardInfo> cards;
        m_Thread.GetNewCards(cards);
        const CardInfo current = m_Thread.GetCurrentCard();
        if (m_Current.length != 0 && current.uid != m_Current)
            std::printf("removed\n");
        m_Current = current.uid;
        for (const CardInfo& card : cards) {
            std::printf("card %s %s", TypeName(card.type), CardUidToStr(card.uid).c_str());
            if (card.dataStatus == MY_OK) {
                CardUID data;
                data.length = static_cast<int8_t>(std::min<uint32_t>(card.dataSize, sizeof(card.data)));
                std::copy_n(card.data, data.length, data.bytes);
                std::printf(" data %s", CardUidToStr(data).c_str());
            } else if (card.dataStatus != MY_NO_DATA) {
                std::printf(" error %s", get_my_error_text(card.dataStatus).c_str());
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    CConnectThread& m_Thread;
    ConnectionStatus m_LastStatus = CS_DISCONNECTED;
    CardUID m_Current;
    std::atomic<bool> m_EverConnected{false};
};

}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    SScanArgs args;
    std::string error;
    if (!ParseScanArgs(argc, argv, args, error)) {
        std::fprintf(stderr, "keyslate-scan: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The journal is a file: no settings, readers or signals are needed to read it.
    if (!args.journal.empty())
        return RunJournal(args);

    // Signals are taken by the main thread only; the worker started below inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Gio::init();
    CAppSettings settings;
    settings.Load();
    OpenDebugLog(settings);

    if (args.list) {
        args.searchIp = args.searchIp || settings.get_search_ip();
        const int status = RunReaderList(args, signals);
        g_settings_sync();
        return status;
    }

    // PC/SC readers are followed by the process's monitor, which the connection thread registers with.
    std::unique_ptr<CCcidConnection> monitor;
    if (args.portType == PT_CCID)
        monitor = std::make_unique<CCcidConnection>();
    bool failed = false;
    {
        CConnectThread thread;
        thread.SetCcidMonitor(monitor.get());
        CScanPrinter printer(thread);
        thread.SetOnNotify([&printer] { printer.OnNotify(); });
        thread.SetConnectOptions(settings.GetTwoStopBits(), settings.GetRequestTO(), settings.GetRequestAttempts());
        thread.SetCardReadSettings(settings.GetCardReadSettings());
        thread.SetPortName(args.portType, args.portName, args.model);
        thread.SetEnabled(true);
        thread.SetPortExist(true);
        thread.Start();
        WaitForEnd(signals, args.seconds);
        // A stop must not wait on a reader: a PC/SC transmission to a card that never answers
        // cannot be cut short, and a script or an operator asked to end now.
        StopWithin(std::chrono::milliseconds(900), [&thread] { thread.Stop(); }, [&printer] {
            std::fputs("keyslate-scan: the reader did not let go; stopped without it\n", stderr);
            std::fflush(stdout);
            std::_Exit(printer.EverConnected() ? 0 : 1);
        });
        if (thread.GetLastError() != MY_OK)
            std::fprintf(stderr, "keyslate-scan: %s\n", get_my_error_text(thread.GetLastError()).c_str());
        // A script asking whether the reader works reads the exit status, not standard error.
        failed = !printer.EverConnected();
    }
    monitor.reset();
    g_settings_sync();
    return failed ? 1 : 0;
}
