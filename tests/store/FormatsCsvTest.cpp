/*
 * Checks the formats CSV export and import against the store fixture's database. Export writes a
 * header and one row per format into a temporary file that replaces the target only when it is
 * complete. Import reads a file through the CSV reader, finds columns by name, and updates or adds
 * formats. Each test builds formats with AddFormat, or writes raw bytes with WriteFile, then runs
 * export or import and compares the stored rows through Contents, ListRows and TableRows. A
 * refused file raises std::runtime_error naming the quoted path and a reason, and leaves the store
 * unchanged; rows that cannot become a format are skipped and reported in SImportResult.
 */
#include <functional>
#include <stdexcept>

#include <SQLiteCpp/Exception.h>

#include "StoreFixture.h"
#include "store/CsvReader.h"
#include "store/FormatsCsv.h"

// Shown as text when a comparison fails.
void PrintTo(const SSkippedRow& row, std::ostream* out)
{
    *out << "{" << row.line << ", \"" << row.reason << "\"}";
}

namespace {

using RowTexts = std::vector<std::string>;

// The export's column order; import finds columns by name, so other files may order them freely or
// leave most of them out, as later tests show.
constexpr const char* kHeader = "favorites,#,choice,title,pattern,parameters,description,last key\n";

class FormatsCsvTest : public StoreFixture {
protected:
    // Three formats: a favorite with a description, parameters with both CRLF and LF breaks in one
    // field, and a description holding double quotes, so export must quote and import must unquote
    // each of them.
    void AddSamples()
    {
        m_Db.AddFormat("Orion 7.5.2", "Orion", "%.2X00%.2X%.2X%.2X%.2X%.2X01",
                       "ds(1, 1, b0, b1, b2, b3, b4, 0) b4 b3 b2 b1 b0", true);
        m_Db.AddFormat("Lines", "", "%u-%u", "b0\r\nb1\nb2", false);
        m_Db.AddFormat("Quoted", "the \"best\" one", "%u", "b0", false);
    }

    /// Every stored text without the row ids, which differ between databases.
    RowTexts Contents()
    {
        RowTexts rows;
        // Each row text starts with its id and a '|'; substr from the first '|' keeps that
        // separator, so expected texts read like "|Old||%u|b0|0": title, description, pattern,
        // parameters, favorite mark. A row without '|' would make substr throw std::out_of_range.
        for (const std::string& row : ListRows())
            rows.push_back(row.substr(row.find('|')));
        return rows;
    }
};

// The expected text fixes the layout: '+' marks a favorite in the first column and the chosen
// format in the third, '#' numbers rows from 1, and a field is quoted only when it holds a comma,
// a line break or a double quote, whose quotes are doubled.
TEST_F(FormatsCsvTest, ExportWritesHeaderAndOneQuotedRowPerFormat)
{
    OpenEmpty();
    m_Db.AddFormat("Wiegand", "26 bits", "%u", "w2(26,1,b0,b1,b2)", true);
    m_Db.AddFormat("Lines", "", "%u-%u", "b0\r\nb1\nb2", false);
    m_Db.AddFormat("Quoted", "the \"best\" one", "%u", "b0", false);
    m_Db.AddFormat("Broken", "", "%u", "#", false);
    // With a five-byte card id, every format gets its key in the last column, not only the chosen
    // one; Broken, whose parameters "#" cannot be read, gets an empty one.
    CardUID uid;
    for (uint8_t b : {0x39, 0x30, 0x7B, 0x01, 0x00})
        uid.bytes[uid.length++] = b;
    // Index 1 is the second format added, Lines, so its row carries the choice mark '+'.
    const int64_t chosen = m_Db.GetFormat(1)->GetId();
    // Export returns the path it wrote, here the given one because it already ends in ".csv".
    EXPECT_EQ(ExportFormatsCsv(m_Db, Path("out.csv"), chosen, uid), Path("out.csv"));
    EXPECT_EQ(ReadFile(Path("out.csv")), std::string(kHeader) +
                                             "+,1,,Wiegand,%u,\"w2(26,1,b0,b1,b2)\",26 bits,16146547\n"
                                             ",2,+,Lines,%u-%u,\"b0\r\nb1\nb2\",,57-48\n"
                                             ",3,,Quoted,%u,b0,\"the \"\"best\"\" one\",57\n"
                                             ",4,,Broken,%u,#,,\n");
}

TEST_F(FormatsCsvTest, ExportAddsTheExtensionOnlyWhenThereIsNone)
{
    OpenEmpty();
    AddSamples();
    struct Case {
        const char* given;
        const char* written;
    };
    // Only a name without any extension gets ".csv"; one with another extension, or with several
    // dots, is written as given, and no file "plain" is left behind.
    const Case cases[] = {{"plain", "plain.csv"}, {"list.txt", "list.txt"}, {"two.parts.csv", "two.parts.csv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ExportFormatsCsv(m_Db, Path(c.given), 0, CardUID()), Path(c.written));
        EXPECT_TRUE(std::filesystem::exists(Path(c.written)));
    }
    EXPECT_FALSE(std::filesystem::exists(Path("plain")));
}

TEST_F(FormatsCsvTest, RoundTripOnTheSameDatabaseChangesNothing)
{
    // GetFormat(60) below needs at least 61 formats, which this database holds after Open and
    // AddSamples.
    m_Db.Open();
    AddSamples();
    ExportFormatsCsv(m_Db, Path("all.csv"), m_Db.GetFormat(60)->GetId(), CardUID());
    const RowTexts before = ListRows();
    // The recorder is attached only after this call, so rec.masks holds only what the import
    // sends.
    m_Db.NotifyObservers();
    CDbMaskRecorder rec;
    m_Db.AddObserver(&rec);
    // Counts every change signal of a format's last key; import ignores the last key column, so
    // the count must stay 0.
    int toggles = 0;
    for (int i = 0; i < m_Db.GetFormatCount(); ++i)
        m_Db.GetFormat(i)->property_last_key().signal_changed().connect([&] { ++toggles; });

    const SImportResult result = ImportFormatsCsv(m_Db, Path("all.csv"));
    EXPECT_EQ(result.imported, static_cast<uint64_t>(m_Db.GetFormatCount()));
    EXPECT_EQ(result.skipped, 0u);
    ASSERT_TRUE(result.choice.has_value());
    EXPECT_EQ(*result.choice, m_Db.GetFormat(60)->GetId());
    // Every row counts as imported although none changes: the rows are identical, and the only
    // notification carries mask 0.
    EXPECT_EQ(ListRows(), before);
    EXPECT_EQ(TableRows(), before);
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{0});
}

TEST_F(FormatsCsvTest, RoundTripIntoAnEmptyDatabaseRestoresEveryText)
{
    m_Db.Open();
    AddSamples();
    // The ids after import may differ from the exported ones, so the choice is checked by title
    // through FindFormatById rather than by id.
    const int64_t chosen = m_Db.GetFormat(59)->GetId();
    ExportFormatsCsv(m_Db, Path("all.csv"), chosen, CardUID());
    const RowTexts before = Contents();
    const std::string lastTitle = m_Db.GetFormat(59)->GetTitle();

    m_Db.ClearFormats();
    const SImportResult result = ImportFormatsCsv(m_Db, Path("all.csv"));
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(ListRows(), TableRows());
    EXPECT_EQ(result.skipped, 0u) << (result.skippedRows.empty() ? "" : result.skippedRows[0].reason);
    ASSERT_TRUE(result.choice.has_value());
    EXPECT_EQ(m_Db.GetFormat(m_Db.FindFormatById(*result.choice))->GetTitle().raw(), lastTitle);
}

// Every file KeySlate writes reads back: texts at the reader's bound, and a "last key" column of
// any size or bytes, which import ignores.
TEST_F(FormatsCsvTest, ExportsImportBackAtTheBounds)
{
    OpenEmpty();
    // The widest text the reader takes back, as written: quoted, its quote doubled.
    const std::string widest = "\"," + std::string(csv::CReader::kMaxFieldBytes - 5, 'd');
    // Worked length: the text is 2 + (kMaxFieldBytes - 5) bytes; quoting adds two surrounding
    // quotes and doubles its one quote, which gives exactly kMaxFieldBytes in the file.
    m_Db.AddFormat("Widest description", widest, "%u", "b0", false);
    m_Db.AddFormat("Longest key", "", "%1024u%1024u%1024u%1024u", "b0 b0 b0 b0", false);
    ExportFormatsCsv(m_Db, Path("bounds.csv"), 0, CardUID());
    const RowTexts before = Contents();
    m_Db.ClearFormats();
    ImportFormatsCsv(m_Db, Path("bounds.csv"));
    EXPECT_EQ(Contents(), before);

    // Written by an older version: a last key of over a megabyte that is not even text.
    WriteFile(Path("old.csv"), std::string(kHeader) + ",1,,Old,%u,b0,," + std::string(1100000, '7') +
                                   std::string("\xFF\0", 2) + "\n");
    m_Db.ClearFormats();
    ImportFormatsCsv(m_Db, Path("old.csv"));
    // The last key with 0xFF and NUL bytes causes no error, while such bytes in other fields
    // refuse the whole file, as TextEdgeCasesOfTheFile shows; only the other columns are stored.
    EXPECT_EQ(Contents(), (RowTexts{"|Old||%u|b0|0"}));
}

// A stored text that the reader would refuse makes no file: the export says which format.
TEST_F(FormatsCsvTest, AFormatThatCouldNotBeReadBackStopsTheExport)
{
    OpenEmpty();
    m_Db.AddFormat("Fine", "", "%u", "b0", false);
    // One byte past what the reader takes back once quoted.
    m_Db.AddFormat("Too wide", "\"," + std::string(csv::CReader::kMaxFieldBytes - 4, 'd'), "%u", "b0", false);
    // The refusal must leave this earlier file whole and no .part file beside it.
    WriteFile(Path("out.csv"), "earlier export");
    try {
        ExportFormatsCsv(m_Db, Path("out.csv"), 0, CardUID());
        ADD_FAILURE() << "exported";
    } catch (const std::runtime_error& e) {
        // The message names the offending format by its quoted title.
        EXPECT_NE(std::string(e.what()).find("the format \"Too wide\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(Path("out.csv")), "earlier export");
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv") + ".part"));
}

// As editors and spreadsheets save: a byte-order mark first, which must not hide the first
// column's name; text that is not UTF-8 or holds a NUL is refused with the file and line.
TEST_F(FormatsCsvTest, TextEdgeCasesOfTheFile)
{
    OpenEmpty();
    WriteFile(Path("bom.csv"), "\xEF\xBB\xBF" "favorites,title,pattern\n+,Starred,%u\n");
    ImportFormatsCsv(m_Db, Path("bom.csv"));
    // With the mark skipped, "favorites" is found as the first column and "+" stores the favorite
    // mark 1.
    EXPECT_EQ(Contents(), (RowTexts{"|Starred||%u||1"}));

    // The length 22 counts the embedded NUL, which a string built from the literal alone would cut
    // off.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } refused[] = {
        {"nul.csv", std::string("title,pattern\nA,%u\0%u\n", 22), "line 2: a field holds a NUL character"},
        {"latin1.csv", "title,pattern\nB,%u\nCaf\xE9,%u\n", "line 3: a field is not UTF-8 text"},
    };
    const RowTexts before = ListRows();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.text);
        try {
            ImportFormatsCsv(m_Db, Path(c.name));
            ADD_FAILURE() << "imported";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("\"" + Path(c.name) + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_EQ(ListRows(), before);
        EXPECT_EQ(TableRows(), before);
    }
}

TEST_F(FormatsCsvTest, ColumnsInAnyOrderAndBlankLines)
{
    OpenEmpty();
    m_Db.AddFormat("Kept", "old description", "%x", "b0", true);
    // "extra" is an unknown column and is ignored, blank lines make no row, and a title already
    // stored updates that format instead of adding a second one.
    WriteFile(Path("in.csv"), "extra,parameters,title,pattern\n"
                              "\n"
                              "zz,b1,New,%u\n"
                              "\n\n"
                              "zz,b2,Kept,%.2X\n");
    // The file has no "choice" column, so the result holds no choice.
    EXPECT_FALSE(ImportFormatsCsv(m_Db, Path("in.csv")).choice.has_value());
    // Without a "favorites" column new formats are plain and existing ones keep their mark;
    // without a "description" column the stored one stays.
    EXPECT_EQ(Contents(), (RowTexts{"|Kept|old description|%.2X|b2|1", "|New||%u|b1|0"}));
}

TEST_F(FormatsCsvTest, SpreadsheetLineEndsLeaveNothingInTheLastColumn)
{
    OpenEmpty();
    // As a spreadsheet saves it: CRLF line ends, and a quoted cell keeps its own CRLF.
    WriteFile(Path("in.csv"), "title,pattern,description\r\n"
                              "First,%u,one\r\n"
                              "Second,%x,\"two\r\nlines\"\r\n");
    ImportFormatsCsv(m_Db, Path("in.csv"));
    // The CR before each line end is dropped, so "one" carries no trailing CR, while the CRLF
    // inside quotes stays in the description.
    EXPECT_EQ(Contents(), (RowTexts{"|First|one|%u||0", "|Second|two\r\nlines|%x||0"}));
}

// Rows that cannot become a format are skipped, counted and named by their line, so that the
// operator hears what was left out; the others are stored.
TEST_F(FormatsCsvTest, RowsThatCannotBeStoredAreSkippedWithTheirLineAndReason)
{
    OpenEmpty();
    WriteFile(Path("in.csv"), "title,pattern,parameters,favorites\n"
                              ",%u,b0,+\n"
                              "No pattern,,b0,+\n"
                              "Good,%u,b0,+\n"
                              ",,,\n"
                              "Bad parameters,%u,b0 #,\n"
                              "\"Two\nlines\",%u,\"b0\n)\",\n"
                              "Also good,%X,b1,\n");
    const SImportResult result = ImportFormatsCsv(m_Db, Path("in.csv"));
    EXPECT_EQ(Contents(), (RowTexts{"|Good||%u|b0|1", "|Also good||%X|b1|0"}));
    EXPECT_EQ(result.imported, 2u);
    EXPECT_EQ(result.skipped, 4u) << "a row of empty cells is no row";
    // Positions count from 0 in the parameters text: index 3 of "b0 #" is '#', and index 3 of
    // "b0\n)" is ')'.
    EXPECT_EQ(result.skippedRows, (std::vector<SSkippedRow>{
                                      {2, "line 2: the title is empty"},
                                      {3, "line 3: the pattern is empty"},
                                      {6, "line 6: the parameters cannot be read: Unknown symbol (position 3)"},
                                      {7, "line 7: the parameters cannot be read: Unexpected operator (position 3)"},
                                  }));
}

TEST_F(FormatsCsvTest, OnlyTheFirstSkippedRowsKeepTheirReason)
{
    OpenEmpty();
    std::string text = "title,pattern\n";
    for (int i = 0; i < 12; ++i)
        text += "row " + std::to_string(i) + ",\n";
    text += "kept,%u\n";
    WriteFile(Path("in.csv"), text);
    const SImportResult result = ImportFormatsCsv(m_Db, Path("in.csv"));
    EXPECT_EQ(result.imported, 1u);
    EXPECT_EQ(result.skipped, 12u);
    ASSERT_EQ(result.skippedRows.size(), SImportResult::kMaxSkippedRowsKept);
    for (std::size_t i = 0; i < result.skippedRows.size(); ++i)
        EXPECT_EQ(result.skippedRows[i].line, i + 2);
}

// Chosen by mistake in the file dialog: a file that holds no formats is refused with its name and
// the reason, and stores nothing.
TEST_F(FormatsCsvTest, AFileThatIsNoFormatsFileIsRefusedWithItsReason)
{
    OpenEmpty();
    m_Db.AddFormat("Kept", "", "%u", "b0", false);
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"picture.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "line 1: a field is not UTF-8 text"},
        {"letter.txt", "Dear operator,\nhere are the cards.\n", "no \"title\" and \"pattern\" columns"},
        {"upper.csv", "Title,Pattern\nA,%u\n", "no \"title\" and \"pattern\" columns"},
        {"only-title.csv", "title,description\nA,B\n", "no \"title\" and \"pattern\" columns"},
        {"empty.csv", "", "it is empty"},
        {"blank.csv", "\xEF\xBB\xBF\n\n", "it is empty"},
    };
    // upper.csv shows that column names must match in lower case; a byte-order mark followed only
    // by blank lines counts as empty.
    const RowTexts before = ListRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.text);
        try {
            ImportFormatsCsv(m_Db, Path(c.name));
            ADD_FAILURE() << "imported";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("\"" + Path(c.name) + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
        EXPECT_EQ(ListRows(), before);
        EXPECT_EQ(TableRows(), before);
    }
}

TEST_F(FormatsCsvTest, ShortRowTakesEmptyTextNotThePreviousRows)
{
    OpenEmpty();
    WriteFile(Path("in.csv"), "title,pattern,description,parameters\n"
                              "First,%u,first description,b0\n"
                              "Second,%x\n");
    ImportFormatsCsv(m_Db, Path("in.csv"));
    // The second row ends after two cells, so its description and parameters are empty rather than
    // taken from the first row.
    EXPECT_EQ(Contents(), (RowTexts{"|First|first description|%u|b0|0", "|Second||%x||0"}));
}

TEST_F(FormatsCsvTest, UnwritableOrUnreadableFilesAreReportedWithNameAndReason)
{
    OpenEmpty();
    AddSamples();
    // A regular file named "file", so that a path through it fails with "Not a directory".
    WriteFile(Path("file"), "x");
    struct Case {
        std::string path;
        std::function<void(const std::string&)> run;
        const char* reason;
    };
    // The reasons are the system's error texts, and each message quotes the full path; the
    // fixture's own folder serves as a path that is a directory.
    const Case cases[] = {
        {Path("missing/out.csv"), [this](const std::string& p) { ExportFormatsCsv(m_Db, p, 0, CardUID()); },
         "No such file or directory"},
        {Path("file/out.csv"), [this](const std::string& p) { ExportFormatsCsv(m_Db, p, 0, CardUID()); },
         "Not a directory"},
        {Path("missing.csv"), [this](const std::string& p) { ImportFormatsCsv(m_Db, p); },
         "No such file or directory"},
        {m_Dir.Dir().string(), [this](const std::string& p) { ImportFormatsCsv(m_Db, p); }, "Is a directory"},
    };
    const RowTexts before = ListRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            c.run(c.path);
            ADD_FAILURE() << "no error reported";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }
    EXPECT_EQ(ListRows(), before);
}

TEST_F(FormatsCsvTest, FailedExportLeavesNoPartialFileAndTheOldTargetAlone)
{
    OpenEmpty();
    AddSamples();
    // A folder where the file should go: the rows are written, but cannot replace it.
    std::filesystem::create_directories(Path("taken.csv") + "/inside");
    try {
        ExportFormatsCsv(m_Db, Path("taken.csv"), 0, CardUID());
        ADD_FAILURE() << "no error reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + Path("taken.csv") + "\""), std::string::npos) << e.what();
    }
    // The folder at the target stays as it was, and the temporary .part file is removed.
    EXPECT_TRUE(std::filesystem::exists(Path("taken.csv") + "/inside"));
    EXPECT_FALSE(std::filesystem::exists(Path("taken.csv") + ".part"));

    // A successful export replaces an earlier file whole and leaves nothing beside it.
    WriteFile(Path("old.csv"), "earlier export");
    ExportFormatsCsv(m_Db, Path("old.csv"), 0, CardUID());
    std::vector<std::string> header;
    // Reading the result back shows the new export replaced the old text whole: its first row is
    // the header.
    csv::CFileReader(Path("old.csv")).ReadRows([&](csv::CReader::Row& row) {
        if (header.empty())
            header = row;
    });
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.front(), "favorites");
    EXPECT_FALSE(std::filesystem::exists(Path("old.csv") + ".part"));
}

// Chosen by mistake in the file dialog: an endless device or a file without line ends ends in an
// error naming the file and the line, after a bounded read, and stores none of its rows.
TEST_F(FormatsCsvTest, EndlessOrOversizeFilesAreRefusedAndStoreNothing)
{
    OpenEmpty();
    AddSamples();
    WriteFile(Path("long.csv"), std::string("title,pattern\nFirst,%u\n") + std::string(5 * 1024 * 1024, 'z'));
    const struct {
        std::string path;
        const char* line;
    } cases[] = {{"/dev/zero", "line 1:"}, {Path("long.csv"), "line 3:"}};
    const RowTexts before = ListRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ImportFormatsCsv(m_Db, c.path);
            ADD_FAILURE() << "no error reported";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        EXPECT_EQ(ListRows(), before);
        EXPECT_EQ(TableRows(), before);
    }
}

TEST_F(FormatsCsvTest, DatabaseErrorStoresNothingOfTheFile)
{
    OpenEmpty();
    m_Db.AddFormat("Existing", "", "%u", "b0", false);
    // The trigger aborts the insert of the third row. The update of "Existing" and the insert of
    // "Added" are undone with it, so after the SQLite::Exception "Existing" keeps %u rather than
    // the file's %x.
    m_Db.GetDatabase().exec("CREATE TRIGGER refuse BEFORE INSERT ON fmt WHEN NEW.title = 'Refused' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    WriteFile(Path("in.csv"), "title,pattern\n"
                              "Existing,%x\n"
                              "Added,%u\n"
                              "Refused,%u\n");
    const RowTexts before = ListRows();
    EXPECT_THROW(ImportFormatsCsv(m_Db, Path("in.csv")), SQLite::Exception);
    EXPECT_EQ(TableRows(), before);
    EXPECT_EQ(Contents(), RowTexts{"|Existing||%u|b0|0"});
}

} // namespace
