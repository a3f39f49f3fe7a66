/*
 * Checks VisibleText, which rewrites text so every byte that could act on a terminal or hide is
 * shown as an escape, and ShownText, which also bounds the result and marks a cut with an
 * ellipsis.
 */
#include <gtest/gtest.h>

#include "core/VisibleText.h"

namespace {

TEST(VisibleTextTest, EscapesWhatWouldActOrHideAndKeepsTheRest)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "198.51.100.7:1000 Q-7", "198.51.100.7:1000 Q-7"},
        {"terminal escape", "a\x1b[2Jb", "a\\x1B[2Jb"},
        {"newline, tab, DEL", "a\nb\tc\x7f", "a\\x0Ab\\x09c\\x7F"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"C1 control (CSI)", "a\xc2\x9b" "2J", "a\\u009B2J"},
        {"right-to-left override", "\xe2\x80\xae" "evil", "\\u202Eevil"},
        {"isolate and mark", "\xe2\x81\xa6x\xe2\x80\x8f", "\\u2066x\\u200F"},
        {"Cyrillic kept", "Считыватель", "Считыватель"},
        {"stray byte", "a\xff" "b", "a\\xFFb"},
        {"cut sequence", "a\xd0", "a\\xD0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, VisibleText(c.in));
    }
}

TEST(VisibleTextTest, ShownTextKeepsTheStartOfALongText)
{
    // The bound counts characters of the escaped output: two ESC bytes escape to eight characters,
    // so a bound of 5 keeps "\x1B\" before the ellipsis, while a two-byte letter counts as one and
    // is never split.
    const struct {
        const char* name;
        std::string in;
        std::size_t maxChars;
        std::string out;
    } cases[] = {
        {"short", "123,12345", 10, "123,12345"},
        {"exactly the bound", "0123456789", 10, "0123456789"},
        {"one more", "0123456789A", 10, "0123456789\u2026"},
        {"megabytes", std::string(20 * 1024 * 1024, '7'), 3, "777\u2026"},
        {"characters, not bytes", "Считыватель", 4, "Счит\u2026"},
        {"escapes count", "\x1b\x1b", 5, "\\x1B\\\u2026"},
        {"stray bytes past the start", "ab" + std::string(20, '\x80'), 10, "ab\\x80\\x80\u2026"},
        {"no cut character at the end", std::string(8, 'a') + "\xd0\xa1" + std::string(10, 'b'), 9,
         "aaaaaaaa\xd0\xa1\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, ShownText(c.in, c.maxChars));
    }
}

} // namespace
