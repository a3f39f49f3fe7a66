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
        EXPECT_EQ(c.in != c.out, HasHiddenText(c.in));
    }
}

} // namespace
