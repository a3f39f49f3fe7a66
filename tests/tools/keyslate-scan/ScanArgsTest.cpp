/*
 * Checks keyslate-scan's option parser against a table of argument lists. Each list is either
 * accepted with an empty error or refused with one exact message, and the fields of one accepted
 * list are then read back. Parse builds a C-style argv from the words, so ParseScanArgs sees them
 * as main would pass them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScanArgs.h"

namespace {

bool Parse(std::vector<std::string> words, SScanArgs& args, std::string& error)
{
    // The program name goes in as argv[0]; the pointers point into `words`, a copy owned by this
    // call, which lives until ParseScanArgs returns.
    words.insert(words.begin(), "keyslate-scan");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    return ParseScanArgs(static_cast<int>(argv.size()), argv.data(), args, error);
}

TEST(ScanArgs, JournalOptionsAreReadAndRefusedElsewhere)
{
    struct Case {
        std::vector<std::string> words;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {{"--journal", "j.db"}, ""},
        {{"--journal", "j.db", "--csv", "--search", "A,B", "--card", "017B", "--failures", "--today"}, ""},
        {{"--journal", ""}, "--journal needs a value"},
        {{"--journal"}, "missing value after --journal"},
        {{"--journal", "j.db", "--list"}, "--port, --list and --journal exclude each other"},
        {{"--journal", "j.db", "--port", "comport:/dev/ttyUSB0"}, "--port, --list and --journal exclude each other"},
        {{"--csv"}, "--port TYPE:NAME, --list or --journal FILE is required"},
        {{"--list", "--csv"}, "--csv, --search, --card, --failures and --today go with --journal"},
        {{"--port", "comport:/dev/ttyUSB0", "--today"},
         "--csv, --search, --card, --failures and --today go with --journal"},
        {{"--list", "--search", "x"}, "--csv, --search, --card, --failures and --today go with --journal"},
        {{"--list"}, ""},
        {{"--help", "--csv"}, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& word : c.words)
            line += word + " ";
        SCOPED_TRACE(line);
        SScanArgs args;
        std::string error;
        // A case passes only when result and message agree: true with no message, or false with
        // exactly the expected one.
        EXPECT_EQ(Parse(c.words, args, error), std::string(c.error).empty());
        EXPECT_EQ(error, c.error);
    }

    SScanArgs args;
    std::string error;
    ASSERT_TRUE(Parse({"--journal", "j.db", "--csv", "--search", "A,B", "--card", "017B", "--failures", "--today"},
                      args, error));
    EXPECT_EQ(args.journal, "j.db");
    EXPECT_TRUE(args.csv);
    EXPECT_TRUE(args.today);
    EXPECT_EQ(args.filter.text, "A,B");
    EXPECT_EQ(args.filter.cardNumber, "017B");
    EXPECT_TRUE(args.filter.failuresOnly);
    // --today only sets args.today; the parser leaves filter.sinceMs unset, so no time bound is
    // worked out here.
    EXPECT_FALSE(args.filter.sinceMs.has_value());
}

} // namespace
