/*
 * Gives gtest assertions for byte vectors whose failure message names the first differing index,
 * or the length mismatch, and prints both sequences in full as hex so they can be compared side by
 * side.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/// Compares two byte sequences and reports the first difference with hex dumps of both.
inline testing::AssertionResult BytesEqual(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual)
{
    auto dump = [](const std::vector<uint8_t>& v) {
        std::string s;
        char buf[4];
        for (uint8_t b : v) {
            std::snprintf(buf, sizeof(buf), "%02X ", b);
            s += buf;
        }
        return s;
    };
    // Only the common prefix is scanned, so a vector that is a prefix of the other falls through
    // to the length check: expected {1,2,3} against actual {1,2} reports "length 2 instead of 3".
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i)
        if (expected[i] != actual[i])
            return testing::AssertionFailure() << "first difference at byte " << i << "\n  expected: " << dump(expected)
                                               << "\n  actual:   " << dump(actual);
    if (expected.size() != actual.size())
        return testing::AssertionFailure() << "length " << actual.size() << " instead of " << expected.size()
                                           << "\n  expected: " << dump(expected) << "\n  actual:   " << dump(actual);
    return testing::AssertionSuccess();
}

#define EXPECT_BYTES_EQ(expected, actual) EXPECT_TRUE(BytesEqual((expected), (actual)))
#define ASSERT_BYTES_EQ(expected, actual) ASSERT_TRUE(BytesEqual((expected), (actual)))
