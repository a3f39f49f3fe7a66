#include "ui/KeyEscape.h"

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(DecodeEscape(c.key), c.clipboard);
    }
}

} // namespace
