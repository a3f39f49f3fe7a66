#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/CsvReader.h"
#include "store/CsvWriter.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

std::string WriteRows(const Rows& rows)
{
    std::ostringstream out;
    csv::CWriter<',', std::ostringstream> writer(out);
    for (const Row& row : rows)
        writer.write_row(row);
    return out.str();
}

Rows ReadText(const std::string& text, std::size_t blockSize)
{
    csv::CReader reader;
    for (std::size_t i = 0; i < text.size(); i += blockSize)
        reader.Feed(text.data() + i, std::min(blockSize, text.size() - i));
    reader.Finish();
    return reader.Rows();
}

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
    EXPECT_EQ(WriteRows({{"a", "", "b"}, {}}), "a,,b\n\n");
}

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
        for (const std::size_t block : {c.text.size(), std::size_t{4096}}) {
            try {
                ReadText(c.text, block);
                ADD_FAILURE() << "accepted";
            } catch (const csv::CRowTooLarge& e) {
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
