/*
 * Tests the CSV writer and the block-fed CSV reader. WriteRows writes rows through CWriter into a
 * string, and ReadText feeds text to CReader in chunks of a chosen size, then collects the rows
 * after Finish. Reader cases are repeated at several block sizes, down to one byte, so that
 * quoting, CRLF and byte order mark state must carry across Feed calls. Further cases bound field
 * and row size, refuse NUL and non-UTF-8 fields with their line, blank out skipped columns, and
 * read back what the writer wrote.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/CsvReader.h"
#include "store/CsvWriter.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Every row, even an empty one, ends with a single "\n".
std::string WriteRows(const Rows& rows)
{
    std::ostringstream out;
    csv::CWriter<',', std::ostringstream> writer(out);
    for (const Row& row : rows)
        writer.write_row(row);
    return out.str();
}

// The last chunk may be shorter: 5 bytes in blocks of 2 feed 2, 2, then 1. Finish flushes a row
// with no final line feed; empty text makes no Feed call at all.
Rows ReadText(const std::string& text, std::size_t blockSize)
{
    csv::CReader reader;
    for (std::size_t i = 0; i < text.size(); i += blockSize)
        reader.Feed(text.data() + i, std::min(blockSize, text.size() - i));
    reader.Finish();
    return reader.Rows();
}

// A field is quoted only when it holds the delimiter, a quote, LF or CR, and each quote inside it
// is doubled.
TEST(CsvWriter, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        std::string field;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"quote \" and, comma", "\"quote \"\" and, comma\""},
        // Readers take a bare carriage return for a line end, so it must not stand outside quotes.
        {"cr\ronly", "\"cr\ronly\""},
        {"\r", "\"\r\""},
        {"crlf\r\ninside", "\"crlf\r\ninside\""},
        {"cr\r and \"quote\"", "\"cr\r and \"\"quote\"\"\""},
        {"semi;colon", "semi;colon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(WriteRows({{c.field}}), c.written + "\n");
    }
    // An empty field between delimiters stays unquoted, and an empty row writes a blank line.
    EXPECT_EQ(WriteRows({{"a", "", "b"}, {}}), "a,,b\n\n");
}

// The delimiter is a template argument: with ';' a semicolon forces quotes and a comma does not.
TEST(CsvWriter, OtherDelimiter)
{
    std::ostringstream out;
    csv::CWriter<';', std::ostringstream> writer(out);
    writer.write_row({"a;b", "c,d"});
    EXPECT_EQ(out.str(), "\"a;b\";c,d\n");
}

TEST(CsvReader, SplitsRowsAndFields)
{
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    const Case cases[] = {
        {"simple", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"no final line feed", "a,b\nc", {{"a", "b"}, {"c"}}},
        {"empty fields", ",a,,\n", {{"", "a", "", ""}}},
        {"blank lines", "\n\na\n\n\nb\n\n", {{"a"}, {"b"}}},
        {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
        {"quoted line feed", "\"line\nbreak\",x\n", {{"line\nbreak", "x"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
        {"only a quote", "\"\"\"\"\n", {{"\""}}},
        {"empty quoted", "\"\",x\n", {{"", "x"}}},
        {"quote inside a bare field", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"crlf line ends", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"crlf after an empty last field", "a,\r\nb\r\n", {{"a", ""}, {"b"}}},
        {"crlf after a quoted last field", "a,\"b,c\"\r\nd\r\n", {{"a", "b,c"}, {"d"}}},
        {"crlf blank lines", "\r\na\r\n\r\n\r\nb\r\n", {{"a"}, {"b"}}},
        {"crlf without a final line feed", "a\r\nb", {{"a"}, {"b"}}},
        {"quoted carriage returns are data", "\"a\r\nb\r\",\"\r\"\r\n", {{"a\r\nb\r", "\r"}}},
        {"carriage return inside a bare field kept", "a\rb,c\n", {{"a\rb", "c"}}},
        {"unterminated quote runs to the end", "\"abc\ndef", {{"abc\ndef"}}},
        {"text after the closing quote kept", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A block larger than the text feeds it in a single call.
        EXPECT_EQ(ReadText(c.text, c.text.size() + 1), c.rows);
        // Block boundaries anywhere, even inside a doubled quote, change nothing.
        EXPECT_EQ(ReadText(c.text, 1), c.rows);
        EXPECT_EQ(ReadText(c.text, 2), c.rows);
    }
}

// What a file without line ends (a device, a binary) makes the reader hold is bounded; the error
// names the line the oversize field or row begins on.
TEST(CsvReader, OversizeFieldsAndRowsAreRefusedWithTheirLine)
{
    // big is exactly the field limit, so each case goes one byte or one field beyond a bound.
    const std::string big(csv::CReader::kMaxFieldBytes, 'x');
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"field one byte over", "a\nb\n" + big + "y", "line 3: a field is longer than"},
        {"quoted field spanning lines", "a\n\"\n\n" + big, "line 2: a field is longer than"},
        {"row of large fields", "h\n" + big + "," + big + "," + big + "," + big + ",x",
         "line 2: a row is longer than"},
        {"too many fields", "h\n" + std::string(csv::CReader::kMaxRowFields, ','), "line 2: a row is longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole text in one Feed, then 4096-byte blocks that cut through the oversize field.
        for (const std::size_t block : {c.text.size(), std::size_t{4096}}) {
            try {
                ReadText(c.text, block);
                ADD_FAILURE() << "accepted";
            } catch (const csv::CRowTooLarge& e) {
                // Compared as a prefix; the limit's value follows in the message.
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
        }
    }
    // Right at the bounds is still a row.
    const Rows atBounds = ReadText("a\n" + big + "\n" + std::string(csv::CReader::kMaxRowFields - 1, ',') + "\n", 4096);
    ASSERT_EQ(atBounds.size(), 3u);
    EXPECT_EQ(atBounds[1].front().size(), big.size());
    EXPECT_EQ(atBounds[2].size(), csv::CReader::kMaxRowFields);
}

// The mark is skipped only at the very start of the text, even when it arrives split over one- or
// two-byte blocks.
TEST(CsvReader, AByteOrderMarkAtTheStartIsNoText)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string text;
        Rows rows;
    } cases[] = {
        {"mark", bom + "favorites,title\n+,a\n", {{"favorites", "title"}, {"+", "a"}}},
        {"only the first", bom + bom + "a\n", {{bom + "a"}}},
        {"mark alone", bom, {}},
        {"later in the file is text", "a\n" + bom + "b\n", {{"a"}, {bom + "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, c.text.size() + 1})
            EXPECT_EQ(ReadText(c.text, block), c.rows);
    }
}

// Fields held must be text: a NUL would cut a pattern short where titles keep it, and bytes that
// are not UTF-8 would be stored as they are.
TEST(CsvReader, FieldsThatAreNoTextAreRefusedWithTheirLine)
{
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"NUL", std::string("title,pattern\nA,%u\0%u\n", 22), "line 2: a field holds a NUL character"},
        {"NUL in quotes", std::string("h\n\n\"a\nb\0\"\n", 10), "line 3: a field holds a NUL character"},
        {"invalid UTF-8", "title\nok\nbad\xFF\n", "line 3: a field is not UTF-8 text"},
        {"cut sequence at the end", "title\n\xD0", "line 2: a field is not UTF-8 text"},
        {"a mark's start", "\xEF\xBB" "a\n", "line 1: a field is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // One-byte blocks, so each check must also hold when a UTF-8 sequence is split across
            // Feed calls.
            ReadText(c.text, 1);
            ADD_FAILURE() << "accepted";
        } catch (const csv::CBadText& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// KeepColumns is called from the row callback after the header, so it applies from the second row
// on. Columns marked false, and columns beyond the vector such as "extra", come back empty without
// any size, NUL or UTF-8 check.
TEST(CsvReader, ColumnsNotKeptAreReadAsEmptyWhateverTheyHold)
{
    const std::string huge(csv::CReader::kMaxFieldBytes + 1, 'k');
    csv::CReader reader;
    std::vector<csv::CReader::Row> rows;
    reader.SetOnRow([&](csv::CReader::Row& row) {
        rows.push_back(row);
        if (rows.size() == 1)
            reader.KeepColumns({true, false, true});
    });
    const std::string text =
        "title,last key,pattern\nA,\"" + huge + std::string("\n\xFF\0\"", 4) + ",%u,extra\n";
    reader.Feed(text.data(), text.size());
    reader.Finish();
    EXPECT_EQ(rows, (Rows{{"title", "last key", "pattern"}, {"A", "", "%u", ""}}));
}

// Round trip through the writer, fed in blocks of 65535 and then 3 bytes.
TEST(CsvReader, ReadsBackWhatTheWriterWrote)
{
    const Rows rows = {
        {"favorites", "#", "title", "parameters"},
        {"+", "1", "Orion 7.5.2", "ds(1, 1, b0, b1, b2, b3, b4, 0) b4 b3 b2 b1 b0"},
        {"", "2", "Synel", "set(0,m01234567)%8\r\nset(0,get(0)/8)%8\r\n(get(0)/8)%8"},
        {"", "3", "He said \"go\"", "\"\""},
        {"", "4", "", ",\n,\"\n"},
        {"", "5", "\rstarts", "ends\r"},
        {"", "6", "\r\n", "\r"},
    };
    EXPECT_EQ(ReadText(WriteRows(rows), 65535), rows);
    EXPECT_EQ(ReadText(WriteRows(rows), 3), rows);
}

} // namespace
