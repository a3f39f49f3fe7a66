/*
 * Runs the built keyslate-scan program against a journal in a temporary folder and checks what it
 * prints. SetUp opens a CTransferJournal on journal.db, and tests append entries through it. Run
 * then builds a command line with every argument single-quoted and hands it to std::system, with
 * output sent to files or standard output sent to a terminal. It reads back the exit status and
 * the text. TableCards pulls the card numbers out of a printed table, so tests check which rows
 * came and in what order without matching whole lines.
 */
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CPtyPair.h"
#include "CTempDir.h"
#include "store/CJournalWriter.h"
#include "store/CTransferJournal.h"
#include "store/JournalCsv.h"
#include "store/JournalTime.h"

namespace {

/// 2026-12-12 10:42:00 UTC; the tests run with TZ=UTC.
constexpr int64_t kNoonMs = 1797072120000;

struct SRun {
    // -1 stands for a run that did not exit normally; out stays empty when standard output went to
    // a terminal.
    int status = -1;
    std::string out, err;
};

/// Runs keyslate-scan with `args` as a journal reader would type them, without a shell between.
class ScanJournalTest : public testing::Test {
protected:
    // Open returns an error text, empty on success, and the same handle serves every Append of the
    // test.
    void SetUp() override { ASSERT_EQ(m_Journal.Open(Path()), ""); }

    std::string Path(const std::string& name = "journal.db") const { return m_Dir.Path(name); }

    static std::string Quoted(const std::string& word)
    {
        // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into
        // 'it'\''s'; any other character passes as it is.
        std::string quoted = "'";
        for (const char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    /// Standard output goes to `stdoutPath` when given (a terminal), else it is collected.
    SRun Run(const std::vector<std::string>& args, const std::string& stdoutPath = {})
    {
        // KEYSLATE_SCAN_PATH goes in unquoted, so it must be one word to the shell.
        std::string command = KEYSLATE_SCAN_PATH;
        for (const std::string& a : args)
            command += " " + Quoted(a);
        const std::string out = stdoutPath.empty() ? Path("out.txt") : stdoutPath;
        command += " >" + Quoted(out) + " 2>" + Quoted(Path("err.txt"));
        SRun run;
        const int status = std::system(command.c_str());
        // std::system returns a wait status: a normal exit gives its code, and anything else (a
        // signal, or std::system itself returning -1) becomes -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Output sent to a terminal is read by the test from the other side of it, not from a
        // file.
        if (stdoutPath.empty())
            run.out = ReadFile(out);
        run.err = ReadFile(Path("err.txt"));
        return run;
    }

    // Row i is stamped i seconds after kNoonMs and named by Format i and KEYi, so rows sort by i.
    // A failed row carries the reason the table shows in its Result column.
    static SJournalEntry Entry(int i, const std::string& card, bool success = true)
    {
        SJournalEntry e;
        e.timeMs = kNoonMs + i * 1000LL;
        e.readerType = "comport";
        e.readerPort = "/dev/ttyUSB0";
        e.readerModel = "Q-7 RD_ALL";
        e.cardType = "Em-Marine";
        e.cardNumber = card;
        e.formatTitle = "Format " + std::to_string(i);
        e.keyText = "KEY" + std::to_string(i);
        e.method = "keyboard";
        e.success = success;
        e.reason = success ? "" : "Format is not specified.";
        return e;
    }

    void Append(std::vector<SJournalEntry> entries) { m_Journal.Append(entries); }

    /// The card numbers of a table's rows, top to bottom.
    static std::vector<std::string> TableCards(const std::string& table)
    {
        std::vector<std::string> cards;
        std::istringstream lines(table);
        std::string line;
        // Cards are picked by the word CARD at their start; no other column of these fixtures
        // begins with it.
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            while (words >> word)
                if (word.rfind("CARD", 0) == 0)
                    cards.push_back(word);
        }
        return cards;
    }

    CTempDir m_Dir{"keyslate-scan-journal"};
    CTransferJournal m_Journal;
};

// Rows are appended oldest first and must come out newest first. Each column is as wide as its
// longest entry or header plus two spaces: Time is 21 wide for 19-character timestamps. A row with
// no memory data leaves that column blank.
TEST_F(ScanJournalTest, PrintsATableNewestFirst)
{
    SJournalEntry memory = Entry(2, "CARD2");
    memory.memoryData = "0807060504030201";
    memory.readerType = "ccid";
    memory.readerPort = "Varnholt Q-7 MF 00 00";
    Append({Entry(1, "CARD1", false), memory});
    const SRun run = Run({"--journal", Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Time                 Port                        Reader      Card type  Card number  Memory data       "
              "Format    Key   Where     Result\n"
              "2026-12-12 10:42:02  ccid:Varnholt Q-7 MF 00 00  Q-7 RD_ALL  Em-Marine  CARD2        0807060504030201  "
              "Format 2  KEY2  keyboard  transferred\n"
              "2026-12-12 10:42:01  comport:/dev/ttyUSB0        Q-7 RD_ALL  Em-Marine  CARD1                          "
              "Format 1  KEY1  keyboard  Format is not specified.\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(ScanJournalTest, WhatReadersAndCardsSentIsPrintedEscaped)
{
    SJournalEntry e = Entry(1, "CARD1");
    // The reader model holds an escape sequence ending in a bell, the format title a right-to-left
    // override, and the key a newline and a carriage return, as a card or reader could send them.
    e.readerModel = "Q-7\x1B]0;owned\x07";
    e.formatTitle = "evil\xE2\x80\xAEtxt.exe";
    e.keyText = "12\n34\r";
    Append({e});
    for (const bool csv : {false, true}) {
        SCOPED_TRACE(csv ? "csv" : "table");
        // A terminal, as an administrator would read it on.
        CPtyPair pty;
        std::vector<std::string> args = {"--journal", Path()};
        if (csv)
            args.push_back("--csv");
        const SRun run = Run(args, pty.SlavePath());
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<unsigned char> bytes = pty.ReadNow();
        std::string shown(bytes.begin(), bytes.end());
        // The terminal writes each line end as CR LF.
        std::erase(shown, '\r');
        EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Q-7\\x1B]0;owned\\x07"), std::string::npos) << shown;
        EXPECT_NE(shown.find("evil\\u202Etxt.exe"), std::string::npos) << shown;
        EXPECT_NE(shown.find("12\\x0A34\\x0D"), std::string::npos) << shown;
        // Two line ends, for the header and the one row, show that the key's own line breaks did
        // not split the row.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
    }
}

TEST_F(ScanJournalTest, CsvIsTheExportOfTheSameRows)
{
    // The title's comma and quotes and the key's newline make the CSV quote its fields.
    SJournalEntry awkward = Entry(3, "CARD3");
    awkward.formatTitle = "Wiegand, 26 \"HID\"";
    awkward.keyText = "1\n2";
    Append({Entry(1, "CARD1"), Entry(2, "CARD2", false), awkward});
    struct Case {
        std::vector<std::string> options;
        SJournalFilter filter;
    };
    SJournalFilter failures;
    failures.failuresOnly = true;
    const Case cases[] = {{{}, {}}, {{"--failures"}, failures}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "all" : c.options[0]);
        std::vector<std::string> args = {"--journal", Path(), "--csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const SRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::ostringstream expected;
        // The program's CSV must match WriteJournalCsv over the same journal and filter byte for
        // byte, and --failures must stand for failuresOnly.
        WriteJournalCsv(m_Journal, c.filter, expected);
        EXPECT_EQ(run.out, expected.str());
    }
}

TEST_F(ScanJournalTest, OptionsChooseTheRows)
{
    // Two rows of today, and two of the fixture's day.
    const int64_t now = JournalNowMs();
    SJournalEntry today = Entry(0, "CARD_TODAY");
    today.timeMs = now;
    SJournalEntry todayFailed = Entry(0, "CARD_TODAY_FAILED", false);
    // One millisecond later, so the failed row of today always prints first.
    todayFailed.timeMs = now + 1;
    Append({Entry(1, "CARD1"), Entry(2, "CARD2", false), today, todayFailed});
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> cards;
    };
    // "key2" finds the row whose key is KEY2, so the search ignores case; a search matching
    // nothing gives no rows.
    const Case cases[] = {
        {{}, {"CARD_TODAY_FAILED", "CARD_TODAY", "CARD2", "CARD1"}},
        {{"--failures"}, {"CARD_TODAY_FAILED", "CARD2"}},
        {{"--today"}, {"CARD_TODAY_FAILED", "CARD_TODAY"}},
        {{"--today", "--failures"}, {"CARD_TODAY_FAILED"}},
        {{"--search", "key2"}, {"CARD2"}},
        {{"--card", "CARD1"}, {"CARD1"}},
        {{"--search", "no such text"}, {}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& o : c.options)
            name += o + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"--journal", Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const SRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // Every run, with rows or without, starts with the table's header.
        EXPECT_EQ(run.out.rfind("Time ", 0), 0u) << run.out;
        EXPECT_EQ(TableCards(run.out), c.cards) << run.out;
    }
}

TEST_F(ScanJournalTest, AFileItCannotReadIsNamedAndLeftAsItWas)
{
    // A text file that is not a database, whose bytes must stay as written.
    std::ofstream(Path("other.db"), std::ios::binary) << "title,pattern\nA,%u\n";
    const std::string other = ReadFile(Path("other.db"));
    struct Case {
        std::string path;
        std::string err;
    };
    const Case cases[] = {
        {Path("missing.db"), "keyslate-scan: " + Path("missing.db") + ": unable to open database file\n"},
        {Path("other.db"), "keyslate-scan: " + Path("other.db") + ": file is not a database\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SRun run = Run({"--journal", c.path});
        // Exit status 1 with nothing on standard output, and the error names the path followed by
        // the database library's message.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // The failed open must not leave a missing.db behind, and other.db keeps its bytes.
    EXPECT_FALSE(std::filesystem::exists(Path("missing.db")));
    EXPECT_EQ(ReadFile(Path("other.db")), other);
}

TEST_F(ScanJournalTest, ReadsAJournalTheWindowIsWriting)
{
    // The fixture's handle closes so the writer is the only one holding the file.
    m_Journal.Close();
    CJournalWriter writer;
    writer.SetBounds(36500, 100000);
    writer.Start(Path());
    writer.Append(Entry(1, "CARD1"));
    // The writer's rows show once written; the window keeps the file open all along.
    std::vector<std::string> cards;
    // The writer's row may not be in the file at once, so the scan is rerun until CARD1 shows. It
    // runs up to 100 times, 50 ms apart, about five seconds in all.
    for (int attempt = 0; attempt < 100 && cards.empty(); ++attempt) {
        const SRun run = Run({"--journal", Path()});
        ASSERT_EQ(run.status, 0) << run.err;
        cards = TableCards(run.out);
        if (cards.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(cards, std::vector<std::string>{"CARD1"});
    writer.Append(Entry(2, "CARD2"));
    // After Stop the second row is in the file, so one run shows both, newest first.
    writer.Stop();
    EXPECT_EQ(TableCards(Run({"--journal", Path()}).out), (std::vector<std::string>{"CARD2", "CARD1"}));
}

} // namespace
