/*
 * Tests Pos, which returns the index of a byte or text found at or after a start index or -1, and
 * RemoveLeft, which drops up to n bytes from the front.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BytesEq.h"
#include "reader/protocol/ByteBuffer.h"

namespace {

TEST(ByteBuffer, FindsBytesAndTexts)
{
    std::vector<unsigned char> v{'a', 'b', '\r', 'a', 'b', 'c', '\r'};
    EXPECT_EQ(2, Pos(v, '\r', 0));
    // A match at the start index itself counts.
    EXPECT_EQ(2, Pos(v, '\r', 2));
    EXPECT_EQ(6, Pos(v, '\r', 3));
    EXPECT_EQ(-1, Pos(v, 'z', 0));
    EXPECT_EQ(-1, Pos(v, 'a', 7));
    EXPECT_EQ(-1, Pos(v, 'a', 100));

    EXPECT_EQ(0, Pos(v, "ab", 0));
    EXPECT_EQ(3, Pos(v, "ab", 1));
    EXPECT_EQ(3, Pos(v, "abc\r", 0));
    EXPECT_EQ(-1, Pos(v, "abc\r\n", 0)) << "a match may not run past the end";
    // An empty text never matches, and a start at or past the size gives -1.
    EXPECT_EQ(-1, Pos(v, "", 0));
    EXPECT_EQ(-1, Pos(v, "ab", 100));

    std::vector<unsigned char> empty;
    EXPECT_EQ(-1, Pos(empty, 'a', 0));
    EXPECT_EQ(-1, Pos(empty, "a", 0));
}

TEST(ByteBuffer, RemoveLeftStopsAtTheSize)
{
    std::vector<unsigned char> v{1, 2, 3, 4};
    RemoveLeft(v, 1);
    EXPECT_BYTES_EQ((std::vector<uint8_t>{2, 3, 4}), v);
    RemoveLeft(v, 0);
    EXPECT_EQ(3u, v.size());
    // Removing more than the size empties the vector; removing from an empty one leaves it empty.
    RemoveLeft(v, 10);
    EXPECT_TRUE(v.empty());
    RemoveLeft(v, 1);
    EXPECT_TRUE(v.empty());
}

} // namespace
