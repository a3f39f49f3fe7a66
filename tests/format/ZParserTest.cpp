#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTestData.h"
#include "format/CZParser.h"

namespace {

// The table expects literals that do not fit int64, such as 0xFFFFFFFFFFFFFFFF or twenty nines, to
// become this value.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Eight different bytes, so any selector that reorders or reverses bytes shows it in the result.
const std::vector<uint8_t> kX8 = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
const std::vector<uint8_t> kX5 = {0x11, 0x22, 0x33, 0x44, 0x55};
// With no X bytes at all, every selector in the table reads 0.
const std::vector<uint8_t> kEmpty;

struct SEvalCase {
    const char* params;
    std::vector<uint8_t> x;
    std::vector<int64_t> expected;
};

// Results are signed 64-bit. Division truncates toward zero, so -7 / 2 gives -3. Division or
// modulo by zero gives 0, and shift counts behave modulo 64, so 1 << 65 gives 2 and 1 << -1 gives
// the sign bit.
const SEvalCase kEvalCases[] = {
    // expression lists
    {"", kEmMarineX, {}},
    {" \t\r\n ", kEmMarineX, {}},
    {"b0,b1", kEmMarineX, {0x39, 0x30}},
    {"b0 b1", kEmMarineX, {0x39, 0x30}},
    {"b0,\nb1", kEmMarineX, {0x39, 0x30}},
    {"b0,", kEmMarineX, {0x39}},
    {"b0 -b1", kEmMarineX, {0x09}},
    {"08", kEmMarineX, {0, 8}},
    // numbers
    {"017 0b101 0B11 0x1f 0X1F 123", kEmMarineX, {15, 5, 3, 31, 31, 123}},
    {"0x7FFFFFFFFFFFFFFF 0xFFFFFFFFFFFFFFFF 99999999999999999999", kEmMarineX, {kMax, kMax, kMax}},
    {"9223372036854775807 0", kEmMarineX, {kMax, 0}},
    // selectors over the Em-Marine identifier
    {"b0 w01 w10 l012z m01234567 w2", kEmMarineX, {0x39, 0x3039, 0x3930, 0x7B3039, 0x017B3039, 0x7B}},
    {"bh46 bh10 bl bx by", kEmMarineX, {0x1B, 0x93, 5, 0x55, 0xFE}},
    {"B0 b012 BH IH i3210 l3210", kEmMarineX, {0x39, 0x39, 0, 0, 0x39307B01, 0x39307B01}},
    {"bl hl bz b9 hz", kX5, {5, 5, 0, 0, 0}},
    {"lh4efcda mhfedcba9876543210 h1 h0 wh3210 wh0123", kX8, {0xCDEF06, 0x21436587A9CBED0F, 1, 2, 0x2143, 0x3412}},
    {"mh0123456789abcdef", kX8, {static_cast<int64_t>(0xF0DEBC9A78563412)}},
    {"m76543210 m01234567", kX8, {0x123456789ABCDEF0, static_cast<int64_t>(0xF0DEBC9A78563412)}},
    {"bzl hxy", kEmMarineX, {0, 5}},
    {"b0 w01 bx by bl hl", kEmpty, {0, 0, 0, 0, 0, 0}},
    // operators and precedence
    {"1 + 2 * 3, (1 + 2) * 3, 10 - 2 - 3, 100 / 10 / 5", kEmMarineX, {7, 9, 5, 2}},
    {"-7 / 2, -7 % 2, 7 % -2, 7 / -2", kEmMarineX, {-3, -1, 1, -3}},
    {"1 | 2 ^ 3 & 1, 1 << 2 + 1, 6 & 3 | 8", kEmMarineX, {3, 8, 10}},
    {"1 << 64, 1 << 65, -8 >> 1, -1 >> 63, 1 << -1", kEmMarineX, {1, 2, -4, -1, kInt64Min}},
    {"-b0, !0, !7, ~0, +5, - -5, !!3", kEmMarineX, {-0x39, 1, 0, -1, 5, 5, 1}},
    {"0 && get(1), 2 && 3, 0 || 5, 0 || 0, 2 && 0 || 1, 1 || 0 && 0", kEmMarineX, {0, 1, 1, 0, 1, 1}},
    // wrapping, and the values chosen for divisions the language leaves open
    {"0x7FFFFFFFFFFFFFFF + 1, 0x7FFFFFFFFFFFFFFF * 2, -0x7FFFFFFFFFFFFFFF - 2", kEmMarineX, {kInt64Min, -2, kMax}},
    {"-(-0x7FFFFFFFFFFFFFFF - 1), (-0x7FFFFFFFFFFFFFFF - 1) / -1, (-0x7FFFFFFFFFFFFFFF - 1) % -1", kEmMarineX,
     {kInt64Min, kInt64Min, 0}},
    {"5 / 0, 5 % 0, -5 / 0, 0 / 0, 5 / (b4 - b4)", kEmMarineX, {0, 0, 0, 0, 0}},
};

TEST(ZParserTest, EvaluatesExpressionLists)
{
    for (const auto& c : kEvalCases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Evaluate(c.params, c.x), c.expected);
    }
}

// The x and y digits are the Dallas ROM CRC over the family code and the first six or three bytes.
TEST(ZParserTest, CrcDigitsIgnoreBytesPastTheRomSerial)
{
    // The seventh byte lies past the six-byte ROM serial, so it must not change bx.
    const std::vector<uint8_t> x7 = {1, 2, 3, 4, 5, 6, 7};
    // The ROM bx covers: family code 0x01, then the first six X bytes.
    const uint8_t rom6[7] = {0x01, 1, 2, 3, 4, 5, 6};
    // The ROM by covers: the family code and three X bytes, with the remaining bytes zero.
    const uint8_t rom3[7] = {0x01, 1, 2, 3, 0, 0, 0};
    EXPECT_EQ(Evaluate("bx by", x7), (std::vector<int64_t>{GetDallasCS(rom6), GetDallasCS(rom3)}));
    // With only two X bytes, both ROMs zero-fill past them and become equal, so bx and by must
    // agree.
    const std::vector<uint8_t> x2 = {0xAB, 0xCD};
    const uint8_t rom2[7] = {0x01, 0xAB, 0xCD, 0, 0, 0, 0};
    EXPECT_EQ(Evaluate("bx by", x2), (std::vector<int64_t>{GetDallasCS(rom2), GetDallasCS(rom2)}));
}

// position is the byte offset of the offending token from 0, and token is its text; at the end of
// input the position equals the text length and the token is empty, e.g. "0x" gives 2 and "".
struct SParseErrorCase {
    const char* params;
    CZParserException::ErrorKind kind;
    int32_t position;
    const char* token;
};

// Positions count bytes, not characters, so the two-byte UTF-8 character after "b0+" is reported
// at 3 with both of its bytes as the token.
const SParseErrorCase kParseErrorCases[] = {
    {"0x", CZParserException::EK_UNEXPECTED_END, 2, ""},
    {"0b", CZParserException::EK_UNEXPECTED_END, 2, ""},
    {"0xg", CZParserException::EK_BAD_SUFFIX, 2, "g"},
    {"b1 + 0x,", CZParserException::EK_BAD_SUFFIX, 7, ","},
    {"#", CZParserException::EK_UNKNOWN_SYMBOL, 0, "#"},
    {"b0 + #", CZParserException::EK_UNKNOWN_SYMBOL, 5, "#"},
    {"b0 < 1", CZParserException::EK_UNKNOWN_SYMBOL, 3, "<"},
    {"b0+\xC3\xA9", CZParserException::EK_UNKNOWN_SYMBOL, 3, "\xC3\xA9"},
    {"a1", CZParserException::EK_UNKNOWN_KEYWORD, 0, "a1"},
    {"b0 B", CZParserException::EK_UNKNOWN_KEYWORD, 3, "b"},
    {"h", CZParserException::EK_UNKNOWN_KEYWORD, 0, "h"},
    {"hh1", CZParserException::EK_UNKNOWN_KEYWORD, 0, "hh1"},
    {"bq", CZParserException::EK_UNKNOWN_KEYWORD, 0, "bq"},
    {"w0g", CZParserException::EK_UNKNOWN_KEYWORD, 0, "w0g"},
    {"log10 (b0)", CZParserException::EK_UNKNOWN_KEYWORD, 0, "log10"},
    {"set", CZParserException::EK_UNKNOWN_KEYWORD, 0, "set"},
    {"x(b0)", CZParserException::EK_EXPECTED_OPEN, 1, "("},
    {"log10[b0]", CZParserException::EK_EXPECTED_OPEN, 5, "["},
    {"(b0", CZParserException::EK_EXPECTED_CLOSE, 3, ""},
    {"(b0 b1)", CZParserException::EK_EXPECTED_CLOSE, 4, "b1"},
    {"w(26,1", CZParserException::EK_EXPECTED_CLOSE, 6, ""},
    {"set(1 2)", CZParserException::EK_EXPECTED_CLOSE, 6, "2"},
    {"x[1)", CZParserException::EK_EXPECTED_CLOSE, 3, ")"},
    {")", CZParserException::EK_UNEXPECTED_OPERATOR, 0, ")"},
    {",b0", CZParserException::EK_UNEXPECTED_OPERATOR, 0, ","},
    {"b0,,b1", CZParserException::EK_UNEXPECTED_OPERATOR, 3, ","},
    {"b0 * * b1", CZParserException::EK_UNEXPECTED_OPERATOR, 5, "*"},
    {"set(1,)", CZParserException::EK_UNEXPECTED_OPERATOR, 6, ")"},
    {"b0 +", CZParserException::EK_UNEXPECTED_END, 4, ""},
    {"-", CZParserException::EK_UNEXPECTED_END, 1, ""},
};

TEST(ZParserTest, ReportsErrorsWithKindPositionAndToken)
{
    for (const auto& c : kParseErrorCases) {
        SCOPED_TRACE(c.params);
        // A fresh parser per case, so GetTreeCount after the error sees only what this Compile
        // left behind.
        CZParser parser;
        try {
            parser.Compile(c.params);
            // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases and the
            // tree-count check still runs.
            ADD_FAILURE() << "compiled";
        } catch (const CZParserException& e) {
            EXPECT_EQ(e.GetKind(), c.kind);
            EXPECT_EQ(e.GetPosition(), c.position);
            EXPECT_EQ(e.GetToken(), c.token);
        }
        EXPECT_EQ(parser.GetTreeCount(), 0u) << "trees built before the error must be discarded";
    }
}

TEST(ZParserTest, ErrorTextHasMessageAndPosition)
{
    try {
        CZParser().Compile("b0 + #");
        FAIL() << "compiled";
    } catch (const CZParserException& e) {
        // The text is the message for the kind followed by " (position N)".
        EXPECT_STREQ(e.what(), "Unknown symbol (position 5)");
        EXPECT_EQ(e.GetErrorText(), e.what());
    }
    // A position of -1 leaves the position suffix off the message.
    const CZParserException noPosition(CZParserException::EK_UNEXPECTED_END, -1, "");
    EXPECT_STREQ(noPosition.what(), "Unexpected end of expression");
}

// Evaluation and destruction recurse over the tree, so hostile nesting must be refused, not overflow the stack.
TEST(ZParserTest, RefusesTooDeepNestingInsteadOfOverflowingTheStack)
{
    // Ten levels past the limit, so each nested case below must be refused.
    const int deep = CZParser::kMaxDepth + 10;
    std::string rightNested = "b0";
    std::string calls = "b0";
    // Each pass wraps one more level. After one pass rightNested is "b0+(b0)" and calls is
    // "rbit(1,b0)"; right-hand operands and function arguments count toward depth just as bare
    // parentheses do.
    for (int i = 0; i < deep; ++i) {
        rightNested = "b0+(" + rightNested + ")";
        calls = "rbit(1," + calls + ")";
    }
    // A 301-term flat sum inside the deep parentheses: the length of the inner chain must not hide
    // the depth around it.
    std::string flatInside = "b0";
    for (int i = 0; i < 300; ++i)
        flatInside += "+b0";
    // Unary prefixes nest as well. The million-character cases must still report EK_TOO_DEEP: the
    // unclosed parentheses fail on depth rather than as an unexpected end, so depth is checked
    // while descending, before the end of the text is reached.
    const std::string cases[] = {
        std::string(deep, '(') + "1" + std::string(deep, ')'),
        std::string(deep, '(') + flatInside + std::string(deep, ')'),
        std::string(deep, '-') + "1",
        std::string(deep, '+') + "1",
        std::string(deep / 2, '-') + std::string(deep / 2, '(') + "1" + std::string(deep / 2, ')'),
        rightNested,
        calls,
        std::string(1000000, '('),
        std::string(1000000, '~') + "1",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        try {
            CZParser().Compile(text);
            ADD_FAILURE() << "compiled";
        } catch (const CZParserException& e) {
            EXPECT_EQ(e.GetKind(), CZParserException::EK_TOO_DEEP);
        }
    }
    // Half the limit must still compile and evaluate; here that gives b0, 0x39.
    const int fine = CZParser::kMaxDepth / 2;
    EXPECT_EQ(Evaluate(std::string(fine, '(') + "b0" + std::string(fine, ')')), std::vector<int64_t>{0x39});
}

struct SFlatCase {
    std::vector<std::string> ops; // used in turn, all of one binding level
    // The number of operands in the chain, so there is one fewer operator.
    std::size_t terms;
};

// Generated formats add or combine hundreds of bytes side by side; that is length, not nesting,
// and must neither be refused nor give a tree as deep as it is long.
const SFlatCase kFlatCases[] = {
    {{"+"}, 257},         {{"+"}, 10000},     {{"+"}, 100000},   {{"*"}, 257},  {{"*"}, 10000},
    {{"|"}, 257},         {{"|"}, 10000},     {{"^"}, 10000},    {{"&"}, 10000}, {{"-"}, 10000},
    {{"+", "-"}, 10000},  {{"*", "/", "%"}, 10000}, {{"<<", ">>"}, 10000}, {{"&&"}, 10000},
    {{"||"}, 10000},
};

// Operand i after the operator `op`: numbers spread over the bits for arithmetic, small counts for
// shifts, divisors that leave something, and truth values with a false one now and then.
int64_t _FlatOperand(const std::string& op, std::size_t i)
{
    // Shift counts 0 to 6, so shifts stay well inside 64 bits.
    if (op == "<<" || op == ">>")
        return static_cast<int64_t>(i % 7);
    // Divisors 1 to 3: never zero and never -1, so the signed / and % in _Fold stay defined.
    if (op == "/" || op == "%")
        return static_cast<int64_t>(i % 3) + 1;
    // Every fifth operand is false, so && chains go to 0 early while || chains stay 1.
    if (op == "&&" || op == "||")
        return i % 5 == 0 ? 0 : 1;
    // The product wraps modulo 2^64. The right shift on the next line, by 1 to 61 bits, keeps
    // every operand non-negative and varies its size from term to term; at i = 0 it shifts by 1.
    const uint64_t spread = (i + 1) * 0x9E3779B97F4A7C15ull;
    // Odd factors keep a long product from sinking to zero.
    return static_cast<int64_t>(spread >> (1 + i % 61)) | (op == "*" ? 1 : 0);
}

// What the operator gives, worked out here on its own rather than by the parser's nodes.
int64_t _Fold(const std::string& op, int64_t a, int64_t b)
{
    // Unsigned copies make +, -, * and << wrap modulo 2^64 without undefined behaviour, matching
    // the wrapping the evaluation table expects.
    const auto ua = static_cast<uint64_t>(a);
    const auto ub = static_cast<uint64_t>(b);
    if (op == "+")
        return static_cast<int64_t>(ua + ub);
    if (op == "-")
        return static_cast<int64_t>(ua - ub);
    if (op == "*")
        return static_cast<int64_t>(ua * ub);
    if (op == "/")
        return a / b;
    if (op == "%")
        return a % b;
    if (op == "|")
        return a | b;
    if (op == "^")
        return a ^ b;
    if (op == "&")
        return a & b;
    if (op == "<<")
        return static_cast<int64_t>(ua << ub);
    if (op == ">>")
        return a >> b;
    if (op == "&&")
        return a != 0 && b != 0 ? 1 : 0;
    // Any operator not matched above is taken as ||.
    return a != 0 || b != 0 ? 1 : 0;
}

TEST(ZParserTest, LongFlatChainsAreNotNesting)
{
    for (const auto& c : kFlatCases) {
        SCOPED_TRACE(c.ops.front() + " of " + std::to_string(c.terms) + " terms");
        // The first operand uses a far-off index, so it follows the same formula but differs from
        // the rest; for "/" it is 1000003 % 3 + 1 = 2.
        const int64_t first = _FlatOperand(c.ops.front(), 1000003);
        std::string text = std::to_string(first);
        int64_t expected = first;
        // The fold runs strictly left to right. That matches left associativity, since all
        // operators of one case share one binding level.
        for (std::size_t i = 1; i < c.terms; ++i) {
            // Operators are used in turn; for {"+", "-"}, odd i takes "-" and even i takes "+".
            const std::string& op = c.ops[i % c.ops.size()];
            const int64_t operand = _FlatOperand(op, i);
            text += op + std::to_string(operand);
            expected = _Fold(op, expected, operand);
        }
        // A refusal throws. Catching it turns a wrongly rejected chain into one reported failure
        // instead of an escaped exception.
        try {
            EXPECT_EQ(Evaluate(text), std::vector<int64_t>{expected});
        } catch (const CZParserException& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// The right operand of && and || is skipped when the left decides, all along a chain.
TEST(ZParserTest, FlatLogicalChainsStopWhereTheValueIsDecided)
{
    // 1001 true terms joined by && and 1001 false terms joined by ||, so the decisive term comes
    // after a long run.
    std::string ands = "1";
    std::string ors = "0";
    for (int i = 0; i < 1000; ++i) {
        ands += "&&1";
        ors += "||0";
    }
    // In the first list the && chain is decided at the 0, so set(1, 7) never runs and get(1) reads
    // 0. In the second the chain is still all true, so set runs, the && gives 1, and get(2) reads
    // 9.
    EXPECT_EQ(Evaluate(ands + "&&0&&set(1,7)&&1, get(1), " + ands + "&&set(2,9), get(2)"),
              (std::vector<int64_t>{0, 0, 1, 9}));
    // The same with ||: a 1 decides the chain and skips set(1, 7), while an all-false run reaches
    // set(2, 9).
    EXPECT_EQ(Evaluate(ors + "||1||set(1,7)||0, get(1), " + ors + "||set(2,9), get(2)"),
              (std::vector<int64_t>{1, 0, 1, 9}));
}

TEST(ZParserTest, RegistersLiveUntilTheNextCompile)
{
    CZParser parser;
    // Expressions run in list order, so get(1) reads the register before set(1, 5) in the same
    // pass gives 0 and 5.
    parser.Compile("get(1) set(1, 5)");
    EXPECT_EQ(parser.Evaluate(), (std::vector<int64_t>{0, 5}));
    EXPECT_EQ(parser.Evaluate(), (std::vector<int64_t>{5, 5})) << "Evaluate keeps the registers";
    parser.Compile("get(1)");
    EXPECT_EQ(parser.Evaluate(), std::vector<int64_t>{0}) << "Compile clears the registers";
    parser.Compile("set(2, 9)");
    parser.Evaluate();
    parser.Decompile();
    EXPECT_EQ(parser.GetTreeCount(), 0u);
    EXPECT_TRUE(parser.Evaluate().empty());
    EXPECT_EQ(parser.GetRegister(2), 0) << "Decompile clears the registers";
}

TEST(ZParserTest, TreesCanBeCalculatedAndRemovedOneByOne)
{
    CZParser parser;
    // X is set before Compile here, and the SetX below shows it can be replaced afterwards too.
    parser.SetX(kEmMarineX.data(), kEmMarineX.size());
    parser.Compile("b0 b1 b2");
    // Tree indexes count from 0, so tree 2 is b2, 0x7B.
    EXPECT_EQ(parser.CalcTree(2), 0x7B);
    // Removing index 1 shifts b2 down, and index 7 names no tree, so the call changes nothing.
    parser.DelTree(1);
    parser.DelTree(7);
    EXPECT_EQ(parser.Evaluate(), (std::vector<int64_t>{0x39, 0x7B}));
    const uint8_t shorter[] = {0xAA};
    // The remaining trees read the new X: b0 now gives 0xAA, and b2 lies past the single byte and
    // gives 0.
    parser.SetX(shorter, 1);
    EXPECT_EQ(parser.Evaluate(), (std::vector<int64_t>{0xAA, 0})) << "SetX resizes the X data";
}

} // namespace
