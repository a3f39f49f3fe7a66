/*
 * Checks the journal CSV export. ExportJournalCsv writes the rows a filter selects, under a fixed
 * header, into a file, and adds ".csv" when the name has no extension; WriteJournalCsv writes the
 * same text to a stream. Files are read back with csv::CFileReader to prove that commas, quotes
 * and line breaks survive.
 */
#include <sstream>
#include <stdexcept>

#include "JournalFixture.h"
#include "store/CsvReader.h"
#include "store/JournalCsv.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The eleven column names of the export, in order; every expected file starts with this row, even
// when no entry matches.
const Row kJournalHeader = {"time",      "reader type", "reader port", "reader model", "card type", "card number",
                     "memory data", "format",    "key",         "where",        "result"};

class JournalCsvTest : public JournalFixture {
protected:
    // Every test needs Open to return an empty text for the journal file in the temporary folder.
    void SetUp() override { ASSERT_EQ(m_Journal.Open(Path()), ""); }

    static Rows ReadCsv(const std::string& path)
    {
        Rows rows;
        csv::CFileReader file(path);
        file.ReadRows([&rows](csv::CReader::Row& row) { rows.push_back(row); });
        return rows;
    }
};

TEST_F(JournalCsvTest, ExportsTheRowsOfTheFilterAndReadsBackAsWritten)
{
    SJournalEntry awkward = Entry(1);
    awkward.formatTitle = "Wiegand, 26 \"HID\"";
    awkward.keyText = "12,345\n678\r\n";
    awkward.readerPort = "ACS \"ACR122U\" 00 00";
    SJournalEntry failure = Entry(5);
    failure.reason = "Card authorization error, \"sector 1\"";
    std::vector<SJournalEntry> entries = {awkward, Entry(2), failure};
    m_Journal.Append(entries);

    struct Case {
        const char* name;
        SJournalFilter filter;
        Rows rows;
    };
    const Row awkwardRow = {"2026-12-12 10:42:01",
                            "comport",
                            "ACS \"ACR122U\" 00 00",
                            "Q-7 RD_ALL",
                            "Em-Marine",
                            "CARD1",
                            "01021",
                            "Wiegand, 26 \"HID\"",
                            "12,345\n678\r\n",
                            "keyboard",
                            "transferred"};
    const Row failureRow = {"2026-12-12 10:42:05",
                            "comport",
                            "/dev/ttyUSB5",
                            "Q-7 RD_ALL",
                            "Em-Marine",
                            "CARD5",
                            "01025",
                            "Format 5",
                            "KEY5",
                            "keyboard",
                            "Card authorization error, \"sector 1\""};
    // "hid" matches the "HID" in the awkward entry's format title regardless of case. Entry(5) is
    // the only failure, since only 5 is a multiple of 5, and its result column holds the reason
    // instead of "transferred".
    const Case cases[] = {
        {"failures only", Filter("", true), {kJournalHeader, failureRow}},
        {"text", Filter("hid"), {kJournalHeader, awkwardRow}},
        {"nothing", Filter("no such card"), {kJournalHeader}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name without an extension gets ".csv", as the formats export's does.
        const std::string written = ExportJournalCsv(m_Journal, c.filter, Path(c.name));
        EXPECT_EQ(written, Path(c.name) + ".csv");
        EXPECT_EQ(ReadCsv(written), c.rows);
        // A successful export leaves no temporary .part file beside it.
        EXPECT_FALSE(std::filesystem::exists(written + ".part"));
    }
}

TEST_F(JournalCsvTest, QuotesOnlyTheFieldsThatNeedIt)
{
    SJournalEntry e = Entry(2);
    e.formatTitle = "A \"B\"";
    e.keyText = "1,2";
    e.memoryData.clear();
    std::vector<SJournalEntry> entries = {e};
    m_Journal.Append(entries);
    std::ostringstream out;
    WriteJournalCsv(m_Journal, {}, out);
    // Only the format and key fields are quoted, with their inner quotes doubled; the cleared
    // memory data becomes an empty, unquoted field.
    EXPECT_EQ(out.str(), "time,reader type,reader port,reader model,card type,card number,memory data,format,key,"
                         "where,result\n"
                         "2026-12-12 10:42:02,comport,/dev/ttyUSB2,Q-7 RD_ALL,Em-Marine,CARD2,,\"A \"\"B\"\"\",\"1,2\","
                         "keyboard,transferred\n");
}

TEST_F(JournalCsvTest, AFileThatCannotBeWrittenIsNamedAndLeavesNothing)
{
    const std::string path = Path("missing/journal.csv");
    try {
        ExportJournalCsv(m_Journal, {}, path);
        ADD_FAILURE() << "exported";
    } catch (const std::runtime_error& e) {
        // The message is exact: the quoted path, then the system's reason; the missing folder is
        // not created.
        EXPECT_EQ(std::string(e.what()), "Cannot write \"" + path + "\": No such file or directory");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

} // namespace
