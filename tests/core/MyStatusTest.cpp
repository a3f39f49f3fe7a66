/*
 * Checks the status messages returned by get_my_error_text and that ThrowMyException raises a
 * CMyException carrying the given status.
 */
#include "core/MyStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(MyStatus, Messages)
{
    struct Case {
        uint32_t status;
        const char* text;
    };
    // Several codes have no message, among them 0, 2 and every code from 21 up, including
    // 0xFFFFFFFF. For those the text is empty rather than a generic one.
    const Case cases[] = {
        {0, ""},
        {1, "Unknown error"},
        {2, ""},
        {7, "The port is busy"},
        {10, "The connection to the device was lost"},
        {17, "Card authorization error"},
        {19, "Smart Cards Error"},
        {20, "Bad card number from the reader"},
        {21, ""},
        {25, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(get_my_error_text(static_cast<MyStatus>(c.status)), c.text);
    }
}

TEST(MyStatus, ExceptionCarriesStatus)
{
    try {
        ThrowMyException(MY_NO_RESPONSE);
        FAIL() << "no exception";
    } catch (const CMyException& e) {
        EXPECT_EQ(e.status(), MY_NO_RESPONSE);
        // what() gives a fixed text, so the status must be read through status().
        EXPECT_STREQ(e.what(), "MyException");
    }
}

} // namespace
