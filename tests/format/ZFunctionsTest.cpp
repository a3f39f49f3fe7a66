/*
 * Checks the built-in functions of the expression language and the Wiegand encoder. Function cases
 * run through the shared Evaluate helper over the Em-Marine identifier, and each row pairs one
 * expression list with the values it gives, one per expression in order. The log10 and rbit tests
 * build their inputs in loops, so every power-of-ten edge and every bit position is covered rather
 * than sampled. Wiegand cases call EncodeWiegand directly on raw bytes.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTestData.h"
#include "format/Wiegand.h"

namespace {

// The most negative int64 is what the expectations below give for arguments out of range, e.g.
// rbit(8, 1) and log10(-5).
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One row: an expression list and the values Evaluate must return for it, in the order the
// expressions appear.
struct SFnCase {
    const char* params;
    std::vector<int64_t> expected;
};

// Over the Em-Marine identifier 39 30 7B 01 00.
const SFnCase kFnCases[] = {
    {"ds(1, 1, b0, b1, b2, b3, b4, 0)", {0x55}},
    {"w2(26,1,b0,b1,b2)", {0xF66073}},
    {"w(26, 1, b0, b1, b2)", {0x2004F66073}},
    {"w(26, 1, b0, b1, b2) & 0xDFFFFFFFFF", {0x4F66073}},
    {"rbit(2,w01) cbit(1, b2) log10(w01)", {0x9C0C, 6, 4}},
    {"set(0, b0) + get(0)", {0x72}},
    // log10
    {"log10(0) log10(9) log10(10) log10(1000) log10(99999) log10(999999999999999999)", {-1, 0, 1, 3, 4, 18}},
    {"log10(-5) log10(-0x7FFFFFFFFFFFFFFF - 1) log10() log10(1, 2)", {kMin, kMin, 0, 0}},
    // rbit, cbit
    {"rbit(0, 5) rbit(9, 5) rbit(1, 1) rbit(1, 0x101) rbit(8, 1) rbit(3, 0x800001)", {0, 0, 0x80, 0x180, kMin, 0x800001}},
    {"rbit(0x100000001, 1) rbit(1) rbit()", {0x80, 0, 0}},
    {"cbit(8, -1) cbit(1, 0x1FF) cbit(0, 1) cbit(9, 1) cbit(2, 0x10FFFF)", {64, 8, 0, 0, 16}},
    // registers
    {"get(7)", {0}},
    {"set(7, 5), get(7)", {5, 5}},
    {"set(1) get(1)", {0, 0}},
    {"set(0x100000003, 4) get(3) set(-1, 6) get(0xFFFFFFFF)", {4, 4, 6, 6}},
    {"set(0, 1) + set(0, get(0) + 10)", {12}},
    {"0 && set(3, 9), get(3), 1 || set(4, 9), get(4), 1 && set(5, 9), get(5)", {0, 0, 1, 0, 1, 9}},
    // ds
    {"ds(0, 1) ds(8, 1) ds(1, 1) ds(1)", {0, 0, 0x5E, 0}},
    {"ds(2, 0x0201, 0x0403) - ds(1, 1, 2, 3, 4)", {0}},
    {"ds(7, (0x7B3039 << 8) + 1) - ds(1, 1, 0x39, 0x30, 0x7B, 0, 0, 0)", {0}},
    // w, w2
    {"w(0, 1, b0) w(65, 1, b0) w(26, 8, b0) w(26, 0, b0) w(26, 1)", {0, 0, 0, 0, 0}},
    {"w(26, 1, b0)", {0x2004000073}},
    {"w2(26, 3, l012)", {0xF66073}},
    // x[ ]
    {"x[-1] x[5] x[4] x[2] x[0x100000000] x[1 + 1]", {0, 0, 0, 0x7B, 0, 0x7B}},
};

TEST(ZFunctionsTest, EvaluatesBuiltInFunctions)
{
    for (const auto& c : kFnCases) {
        // Attaches the expression text to any failure in this iteration, so a failing row names
        // itself while the loop goes on.
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Evaluate(c.params), c.expected);
    }
}

// Each power of ten is where a digit-count error would show: just below, at, and the extended-precision tail.
TEST(ZFunctionsTest, Log10CountsDigitsUpToTheExtendedPrecisionLimit)
{
    // After the multiplication on each pass, power is 10^k; stopping at k = 17 keeps it inside
    // int64, and 10^18 is checked literally below.
    int64_t power = 1;
    for (int k = 1; k <= 17; ++k) {
        power *= 10;
        SCOPED_TRACE(power);
        EXPECT_EQ(Evaluate("log10(" + std::to_string(power - 1) + ") log10(" + std::to_string(power) + ")"),
                  (std::vector<int64_t>{k - 1, k}));
    }
    // This pins where the count turns over near 10^18: 999999999999999996 still counts 17, while
    // 997 through 999 and 10^18 itself all give 18.
    EXPECT_EQ(Evaluate("log10(999999999999999996) log10(999999999999999997) log10(999999999999999998) "
                       "log10(999999999999999999) log10(1000000000000000000)"),
              (std::vector<int64_t>{17, 18, 18, 18, 18}));
    // The largest int64 has nineteen digits but still gives 18, so the result does not grow past
    // 18.
    EXPECT_EQ(Evaluate("log10(0x7FFFFFFFFFFFFFFF)"), std::vector<int64_t>{18});
}

TEST(ZFunctionsTest, RbitMirrorsEveryBitOfTheLowBytes)
{
    for (int n = 1; n <= 8; ++n) {
        for (int bit = 0; bit < 8 * n; ++bit) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " bit=" << bit);
            // Bit b of an n-byte field should land at 8n-1-b; for example n = 2, bit 0 gives bit
            // 15 (0x8000). The shift is unsigned so that n = 8, bit 0 reaches bit 63 without
            // signed overflow.
            const uint64_t out = uint64_t{1} << (8 * n - 1 - bit);
            EXPECT_EQ(Evaluate("rbit(" + std::to_string(n) + ", 1 << " + std::to_string(bit) + ")"),
                      std::vector<int64_t>{static_cast<int64_t>(out)});
        }
    }
}

// bits is the frame length, bytes the data, and noHeader drops the extra high bits. In these rows
// a header adds bit `bits` and bit 37; for 26 bits that is 0x4000000 | 0x2000000000.
struct SWiegandCase {
    int bits;
    std::vector<uint8_t> bytes;
    bool noHeader;
    uint64_t expected;
};

// Edge rows: lengths 0 and 65 give 0, and empty data gives only the odd trailing parity. At 64
// bits the 62 data ones split 31 and 31, so the leading parity is 1 and the trailing one 0, giving
// 0xFFFFFFFFFFFFFFFE.
const SWiegandCase kWiegandCases[] = {
    {26, kEmMarineX, true, 0xF66073},
    {26, kEmMarineX, false, 0x2004F66073},
    {34, kEmMarineX, true, 0x202F66073},
    {34, kEmMarineX, false, 0x2000000000 | 0x400000000 | 0x202F66073},
    {37, kEmMarineX, true, 0x2F66073},
    {37, kEmMarineX, false, 0x2F66073},
    // all-ones data: twelve ones on each side, so only the odd trailing parity is set
    {26, {0xFF, 0xFF, 0xFF}, true, 0x1FFFFFF},
    // a single one in the high half sets the leading parity only
    {26, {0x00, 0x00, 0x80}, true, 0x2000000 | 0x1000000 | 0x1},
    // odd length: the middle data bit (bit 12 of 25 data bits at frame bit 13) is covered by both parities
    {27, {0x00, 0x10, 0x00}, true, 0x2000 | 0x4000000},
    {64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFFFFFFFFFE},
    {2, {0xFF}, true, 0x1},
    {1, {0xFF}, false, 0x1 | 0x2 | 0x2000000000},
    {0, {0xFF}, true, 0},
    {65, {0xFF}, true, 0},
    {26, {}, true, 0x1},
};

TEST(ZFunctionsTest, EncodeWiegandFramesWithParities)
{
    for (const auto& c : kWiegandCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, header " << !c.noHeader);
        // The byte count is passed separately, so the empty-vector row sends a length of 0 along
        // with whatever data() returns.
        EXPECT_EQ(EncodeWiegand(c.bits, c.bytes.data(), c.bytes.size(), c.noHeader), c.expected);
    }
}

} // namespace
