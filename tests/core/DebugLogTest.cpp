/*
 * Exercises CDebugLog against a real file in a temporary folder. The tests cover level gating, the
 * line layout, cutting of long formatted messages, quiet loss when the file can't be opened, and
 * Clear. They also cover setting aside a file that grew past a byte bound, and whole lines under
 * concurrent writers. The static encoders that turn bytes into grouped hex or escaped text are
 * checked too, along with the per-thread buffer behind EncodeLogData and the layout of MakeLogTag.
 */
#include "core/CDebugLog.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "CTempDir.h"

namespace {

// Each test gets its own temporary folder and log file, so no output is shared between tests.
class DebugLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_log.SetFileName(m_dir.Path("keyslate.log"));
    }

    // Reads the whole current log file back as one string.
    std::string Contents() const
    {
        std::ifstream f(m_log.GetFileName());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    CTempDir m_dir{"keyslate-log"};
    CDebugLog m_log;
};

TEST_F(DebugLogTest, LevelGatesIsLoggable)
{
    struct Case {
        LogLevel current;
        bool error, warning, info, debug;
    };
    // The levels are ordered error, warning, info, debug. A current level admits itself and every
    // level before it, and LOG_OFF admits none.
    const Case cases[] = {
        {LOG_OFF, false, false, false, false},
        {LOG_ERROR, true, false, false, false},
        {LOG_INFO, true, true, true, false},
        {LOG_DEBUG, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        m_log.SetLogLevel(c.current);
        EXPECT_EQ(m_log.IsLoggable(LOG_ERROR), c.error);
        EXPECT_EQ(m_log.IsLoggable(LOG_WARNING), c.warning);
        EXPECT_EQ(m_log.IsLoggable(LOG_INFO), c.info);
        EXPECT_EQ(m_log.IsLoggable(LOG_DEBUG), c.debug);
    }
}

TEST_F(DebugLogTest, LineFormatAndLevelLetters)
{
    // A fresh log writes all four levels without any call to SetLogLevel.
    m_log.LogMsg(LOG_INFO, "CConnectThread", "Card found");
    m_log.LogMsg(LOG_ERROR, "main", "bad");
    m_log.LogMsg(LOG_WARNING, "w", "x");
    m_log.LogMsg(LOG_DEBUG, "d", "y");
    const std::string text = Contents();
    // A line is the date, the time, then the level letter and tag in brackets, then the message.
    const std::regex line(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d \[([EWID]) ([^\]]*)\] (.*))");
    std::istringstream in(text);
    std::string l;
    std::vector<std::string> letters, tags, msgs;
    while (std::getline(in, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        letters.push_back(m[1]);
        tags.push_back(m[2]);
        msgs.push_back(m[3]);
    }
    EXPECT_EQ(letters, (std::vector<std::string>{"I", "E", "W", "D"}));
    EXPECT_EQ(tags, (std::vector<std::string>{"CConnectThread", "main", "w", "d"}));
    EXPECT_EQ(msgs, (std::vector<std::string>{"Card found", "bad", "x", "y"}));
}

TEST_F(DebugLogTest, FormattedMessageIsCutTo511Characters)
{
    const std::string longText(600, 'a');
    m_log.LogMsgFmt(LOG_INFO, "t", "%s", longText.c_str());
    const std::string text = Contents();
    const auto pos = text.find("] ");
    ASSERT_NE(pos, std::string::npos);
    // 600 'a' characters go in but 511 come out; the extra 1 subtracted is the newline.
    EXPECT_EQ(text.size() - (pos + 2) - 1, 511u); // minus the line end
}

TEST_F(DebugLogTest, UnopenableFileLosesMessagesQuietly)
{
    // The parent folder doesn't exist, so neither logging nor Clear may fail loudly or create it.
    m_log.SetFileName((m_dir.Dir() / "missing" / "keyslate.log").string());
    m_log.LogMsg(LOG_ERROR, "t", "nowhere");
    m_log.Clear();
    EXPECT_FALSE(std::filesystem::exists(m_dir.Dir() / "missing"));
}

TEST_F(DebugLogTest, ClearCreatesOrEmptiesTheFile)
{
    // Clear both creates a missing file and truncates an existing one.
    m_log.Clear();
    ASSERT_TRUE(std::filesystem::exists(m_log.GetFileName()));
    EXPECT_EQ(std::filesystem::file_size(m_log.GetFileName()), 0u);
    m_log.LogMsg(LOG_INFO, "t", "text");
    EXPECT_GT(std::filesystem::file_size(m_log.GetFileName()), 0u);
    m_log.Clear();
    EXPECT_EQ(std::filesystem::file_size(m_log.GetFileName()), 0u);
}

// A flood of messages keeps at most the file and one old file, each about the bound, with the
// newest lines; nothing else is left beside them, and Clear empties both.
TEST_F(DebugLogTest, AFileGrownPastTheBoundIsSetAsideOnce)
{
    constexpr std::uintmax_t kBound = 4096;
    m_log.SetMaxBytes(kBound);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 2000; ++i)
                m_log.LogMsgFmt(LOG_INFO, "flood", "%d:%d %s", t, i, std::string(40, 'x').c_str());
        });
    for (auto& t : threads)
        t.join();
    m_log.LogMsg(LOG_INFO, "flood", "last");
    const std::string old = m_log.GetOldFileName();
    ASSERT_TRUE(std::filesystem::exists(old));
    // A line or two past the bound, from writers that were appending while it was set aside.
    EXPECT_LE(std::filesystem::file_size(m_log.GetFileName()), kBound + 4 * 100);
    EXPECT_LE(std::filesystem::file_size(old), kBound + 4 * 100);
    // The old file has to hold a real share of the flood, not just a few lines.
    EXPECT_GT(std::filesystem::file_size(old), kBound / 2);
    EXPECT_NE(Contents().find("[I flood] last"), std::string::npos);
    std::size_t files = 0;
    // Exactly two entries must remain, the current file and a single old file, so repeated setting
    // aside must not pile up files.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.Dir()))
        ++files;
    EXPECT_EQ(files, 2u);
    m_log.Clear();
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(std::filesystem::file_size(m_log.GetFileName()), 0u);
}

TEST_F(DebugLogTest, ConcurrentWritersKeepWholeLines)
{
    // 800 lines of 100 x's each from four threads. Any interleaving inside a line breaks the
    // pattern, and any lost line breaks the count.
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                m_log.LogMsgFmt(LOG_INFO, "thread", "%d:%d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto& t : threads)
        t.join();
    std::istringstream in(Contents());
    std::string l;
    int count = 0;
    const std::regex line(R"(.* \[I thread\] \d:\d+ x{100})");
    while (std::getline(in, l)) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogEncoding, HexDump)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Bytes are shown as uppercase hex in groups of four separated by a space.
    const Case cases[] = {
        {{}, ""},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, "01020304 05"},
        {{0xDE, 0xAD, 0xBE, 0xEF}, "DEADBEEF"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "01020304 05060708"},
        {{0xAB}, "AB"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_STREQ(CDebugLog::EncodeLogBin(c.bytes.data(), c.bytes.size(), out), c.text);
        const std::size_t n = c.bytes.size();
        // The expected length is 2n digits plus one space per full group, minus one when the last
        // group is full. For n = 5 that is 10 + 1 = 11, and for n = 8 it is 16 + 2 - 1 = 17.
        EXPECT_EQ(out.size(), n == 0 ? 0 : 2 * n + n / 4 - (n % 4 == 0 ? 1 : 0));
    }
}

TEST(LogEncoding, EscapedText)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Printable ASCII from space to '~' is kept as is. CR, LF and tab become \r, \n and \t, and a
    // backslash is doubled. Other bytes, including 0x7F and anything from 0x80 up, become \x with
    // two uppercase digits.
    const Case cases[] = {
        {{'A', 0x0D, 0x0A, 0xC3, '\\'}, "A\\r\\n\\xC3\\\\"},
        {{'\t', 0x00, 0x1F, 0x7F, ' ', '~'}, "\\t\\x00\\x1F\\x7F ~"},
        {{0x80, 0xFF}, "\\x80\\xFF"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_STREQ(CDebugLog::EncodeLogText(c.bytes.data(), c.bytes.size(), out), c.text);
    }
}

TEST(LogEncoding, PerThreadBufferIsIndependent)
{
    const uint8_t a[] = {0x11};
    // The true argument selects the hex dump and false selects escaped text. The returned pointer
    // is read only after the other thread has encoded, so a shared buffer would show "z" here.
    const char* mine = CDebugLog::EncodeLogData(a, 1, true);
    std::string other;
    std::thread([&] {
        const uint8_t b[] = {'z'};
        other = CDebugLog::EncodeLogData(b, 1, false);
    }).join();
    EXPECT_STREQ(mine, "11");
    EXPECT_EQ(other, "z");
}

TEST(LogTag, ComposedTagHasTwoBlanksAndBrackets)
{
    // The first part is followed by two blanks, then each of the other parts is bracketed and
    // separated by one blank.
    EXPECT_EQ(MakeLogTag("uinput", "CSendKey", "Open", 42), "uinput  [CSendKey] [Open] [42]");
}

} // namespace
