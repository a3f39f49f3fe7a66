#include "output/KeyEscape.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DecodeEscape, ClipboardColumn)
{
    struct Case {
        const char* key;
        const char* clipboard;
    };
    const Case cases[] = {
        {"12\\p250\\n", "12\n"},
        {"a\\\\b", "a\\b"},
        {"\\\"q\\'", "\"q'"},
        {"x\\r\\ty", "x\r\ty"},
        {"\\k21C", ""},
        {"\\k1CX", "X"},     // the digit run stops at a non-hex character
        {"\\k1234", "4"},    // at most three hex digits
        {"\\p12345", "5"},   // at most four decimal digits
        {"\\pA", "A"},       // no digits: no pause, the letter is text again
        {"\\k", ""},
        {"end\\", "end"},    // a trailing backslash is dropped
        {"\\z1", "1"},       // an unknown escape drops both characters
        {"é\\n€", "é\n€"},
        {"123\\x2C12345", "123,12345"}, // a preset's separator written by its code
        {"\\x41\\x7a", "Az"},
        {"\\x4G", "4G"},     // one digit only: an unknown escape, the digit stays text
        {"\\x", ""},
        {"\\x00a", "a"},     // code 0 gives no character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DecodeEscape(c.key), c.clipboard);
    }
}

// A pattern is stored and imported without a check of its bytes, so a key text may hold some that
// are not UTF-8: a lead byte whose sequence is cut short (at the end too) once made the parser step
// past the text. Each such byte reads as U+FFFD, and the escapes around it still work.
TEST(DecodeEscape, BytesThatAreNotUtf8)
{
    struct Case {
        std::string key;
        std::string clipboard;
    };
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const Case cases[] = {
        {"e\x03n\xF4" "b", "e\x03n" + bad + "b"}, // the input the fuzzer found
        {"12\xF0", "12" + bad},
        {"\xC3\\n", bad + "\n"},
        {"\x80\xFF", bad + bad},
        {std::string("a\0b", 3), "a" + bad + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DecodeEscape(c.key).raw(), c.clipboard);
    }
    const std::vector<SKeyStep> steps = ParseKeyText("\\p5\xF0");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, SKeyStep::Pause);
    EXPECT_EQ(steps[0].value, 5u);
    EXPECT_EQ(steps[1].kind, SKeyStep::Char);
    EXPECT_EQ(steps[1].ch, 0xFFFDu);
}

// Renders steps compactly: characters as themselves, K<hex> for a key, P<ms> for a pause.
std::string Describe(const std::vector<SKeyStep>& steps)
{
    std::string out;
    for (const auto& step : steps) {
        char buf[16];
        if (step.kind == SKeyStep::Char)
            out += Glib::ustring(1, step.ch).raw();
        else {
            std::snprintf(buf, sizeof(buf), step.kind == SKeyStep::Key ? "[K%X]" : "[P%u]", step.value);
            out += buf;
        }
    }
    return out;
}

TEST(ParseKeyText, KeyboardColumn)
{
    struct Case {
        const char* key;
        const char* steps;
    };
    const Case cases[] = {
        {"12\\p250\\n", "12[P250]\n"},
        {"\\k21C", "[K21C]"},        // Ctrl (modifier 2) + Enter (0x1C)
        {"\\k1CX", "[K1C]X"},
        {"\\kfff0", "[KFFF]0"},
        {"\\k", ""},
        {"\\p0a", "a"},              // a pause of 0 is none
        {"1\\x2C2", "1,2"},            // a character by its code is typed like any other
        {"\\p", ""},
        {"a\\rb", "a\rb"},          // a carriage return stays a character; typing skips it
        {"\\\\\\\"", "\\\""},
        {"x\\", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Describe(ParseKeyText(c.key)), c.steps);
    }
}

} // namespace
