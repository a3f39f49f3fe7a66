#include "store/FormatsCsv.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>


#include "core/VisibleText.h"
#include "core/i18n.h"
#include "format/CCompiledFormat.h"
#include "format/CZParserException.h"
#include "store/CAppDatabase.h"
#include "store/CsvExportFile.h"
#include "store/CsvFileError.h"
#include "store/CsvReader.h"
#include "store/CsvWriter.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace {

enum Column { COL_FAVORITES, COL_N, COL_CHOICE, COL_TITLE, COL_PATTERN, COL_PARAMS, COL_DESCRIPTION, COL_LASTKEY };
constexpr std::array<const char*, 8> kColumnNames = {"favorites", "#",          "choice",      "title",
                                                     "pattern",   "parameters", "description", "last key"};
constexpr const char* kMark = "+";

// One data row of the file, read through the header's column positions.
struct SCsvFormat {
    bool favorites = false;
    bool choice = false;
    std::array<std::string, kColumnNames.size()> texts;
};

SCsvFormat _ReadRow(const std::vector<int>& header, const std::vector<std::string>& row)
{
    // Columns past the end of a short row stay empty: nothing leaks over from the row before.
    SCsvFormat f;
    const std::size_t n = std::min(header.size(), row.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int column = header[i];
        if (column == COL_FAVORITES)
            f.favorites = row[i] == kMark;
        else if (column == COL_CHOICE)
            f.choice = row[i] == kMark;
        else if (column >= 0)
            f.texts[static_cast<std::size_t>(column)] = row[i];
    }
    return f;
}

// A file that cannot be imported again is no export: a text the reader would refuse stops it.
// The reader's bounds apply to the fields as written, quotes doubled and enclosing quotes included.
void _CheckReadableBack(CFmt& format, const std::string& target, const std::string& partial)
{
    std::size_t rowBytes = 0;
    bool readable = true;
    for (const Glib::ustring& text :
         {format.GetTitle(), format.GetPattern(), format.GetParams(), format.GetDescription()}) {
        const std::string& bytes = text.raw();
        const std::size_t written =
            bytes.size() + 2 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '"'));
        rowBytes += written + 1;
        readable = readable && written <= csv::CReader::kMaxFieldBytes && bytes.find('\0') == std::string::npos &&
                   g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    }
    // The favourite and choice marks and the separators between them.
    if (readable && rowBytes + 8 <= csv::CReader::kMaxRowBytes)
        return;
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    gchar* reason = g_strdup_printf(
        _("the format \"%s\" holds a text that could not be imported again (longer than %s bytes, or not UTF-8 text)"),
        ShownText(format.GetTitle().raw(), 64).c_str(), std::to_string(csv::CReader::kMaxFieldBytes).c_str());
    const std::string why(reason);
    g_free(reason);
    ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, why);
}

} // namespace

std::string ExportFormatsCsv(CAppDatabase& db, const std::string& path, int64_t selectedFormatId,
                             const CardUID& lastCard)
{
    return WriteCsvExport(path, [&](std::ofstream& out, const std::string& target, const std::string& partial) {
        csv::CWriter<',', std::ofstream> writer(out);
        writer.write_row(std::vector<std::string>(kColumnNames.begin(), kColumnNames.end()));
        const int n = db.GetFormatCount();
        for (int i = 0; i < n; ++i) {
            const Glib::RefPtr<CFmt> f = db.GetFormat(i);
            _CheckReadableBack(*f, target, partial);
            writer.write_row({f->GetFavorites() ? kMark : "", std::to_string(i + 1),
                              f->GetId() == selectedFormatId ? kMark : "", f->GetTitle(), f->GetPattern(),
                              f->GetParams(), f->GetDescription(), f->GetLastKey(lastCard)});
        }
    });
}

namespace {

/// Thrown from the row callback to leave the file when the import is cancelled.
struct SCancelled {};

std::string _LineText(const char* format, uint64_t line, const std::string& detail = {})
{
    gchar* text = g_strdup_printf(format, std::to_string(line).c_str(), detail.c_str());
    std::string result(text);
    g_free(text);
    return result;
}

/// Why a row cannot be stored, or empty when it can. A format whose parameters do not compile
/// would store a key that no card can ever give; the pattern's own errors depend on the values
/// of a card, so they are the format dialog's to show.
std::string _RowProblem(const SCsvFormat& f, uint64_t line)
{
    if (f.texts[COL_TITLE].empty())
        return _LineText(_("line %s: the title is empty"), line);
    if (f.texts[COL_PATTERN].empty())
        return _LineText(_("line %s: the pattern is empty"), line);
    try {
        CCompiledFormat(f.texts[COL_PATTERN], f.texts[COL_PARAMS]);
    } catch (const CZParserException& e) {
        return _LineText(_("line %s: the parameters cannot be read: %s"), line, e.GetErrorText());
    }
    return {};
}

SImportResult _Cancelled()
{
    SImportResult result;
    result.cancelled = true;
    return result;
}

bool _IsBlank(const SCsvFormat& f)
{
    return !f.favorites && !f.choice &&
           std::all_of(f.texts.begin(), f.texts.end(), [](const std::string& text) { return text.empty(); });
}

/// A stored format as the import finds it by title.
struct SStored {
    int64_t id = 0;
    std::string description, pattern, params;
    bool favorites = false;
};

/// Stores one row: a title already in the table updates that format with the columns the file
/// has, another adds one; a row that changes nothing is not written. Returns the row's id.
int64_t _StoreRow(SQLite::Database& db, std::unordered_map<std::string, SStored>& titles, SQLite::Statement& insert,
                  SQLite::Statement& update, const SCsvFormat& f, const std::array<bool, kColumnNames.size()>& present,
                  bool& changed)
{
    const std::string& title = f.texts[COL_TITLE];
    const auto found = titles.find(title);
    if (found == titles.end()) {
        insert.bind(1, title);
        insert.bind(2, f.texts[COL_DESCRIPTION]);
        insert.bind(3, f.texts[COL_PATTERN]);
        insert.bind(4, f.texts[COL_PARAMS]);
        insert.bind(5, f.favorites ? 1 : 0);
        insert.exec();
        insert.reset();
        const int64_t id = db.getLastInsertRowid();
        titles.emplace(title, SStored{id, f.texts[COL_DESCRIPTION], f.texts[COL_PATTERN], f.texts[COL_PARAMS],
                                      f.favorites});
        changed = true;
        return id;
    }
    // A column the file does not have keeps what is stored.
    SStored& stored = found->second;
    SStored wanted = stored;
    if (present[COL_DESCRIPTION])
        wanted.description = f.texts[COL_DESCRIPTION];
    if (present[COL_PATTERN])
        wanted.pattern = f.texts[COL_PATTERN];
    if (present[COL_PARAMS])
        wanted.params = f.texts[COL_PARAMS];
    if (present[COL_FAVORITES])
        wanted.favorites = f.favorites;
    if (wanted.description == stored.description && wanted.pattern == stored.pattern &&
        wanted.params == stored.params && wanted.favorites == stored.favorites)
        return stored.id;
    update.bind(1, wanted.description);
    update.bind(2, wanted.pattern);
    update.bind(3, wanted.params);
    update.bind(4, wanted.favorites ? 1 : 0);
    update.bind(5, stored.id);
    update.exec();
    update.reset();
    stored = std::move(wanted);
    changed = true;
    return stored.id;
}

// StoreFormatsCsv; `replace`: the table's formats are deleted first, in the same transaction.
SImportResult _StoreFormats(const std::string& databasePath, csv::CFileReader& file, const std::atomic<bool>* cancel,
                            const ImportProgress& progress, bool replace)
{
    SQLite::Database db(databasePath, SQLite::OPEN_READWRITE, CAppDatabase::kBusyTimeoutMs);
    // Taken at once: a write lock another program holds is met before any row is read.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    if (replace)
        db.exec("DELETE FROM fmt");
    // Titles are unique in the table, so a map finds the format a row updates without a query
    // per row.
    std::unordered_map<std::string, SStored> titles;
    {
        SQLite::Statement query(db, "SELECT fmt_id, title, description, pattern, params, favorites FROM fmt");
        while (query.executeStep())
            titles.emplace(query.getColumn(1).getString(),
                           SStored{query.getColumn(0).getInt64(), query.getColumn(2).getString(),
                                   query.getColumn(3).getString(), query.getColumn(4).getString(),
                                   query.getColumn(5).getInt64() != 0});
    }
    SQLite::Statement insert(db, "INSERT INTO fmt (title, description, pattern, params, favorites) VALUES (?, ?, ?, ?, ?)");
    SQLite::Statement update(db, "UPDATE fmt SET description = ?, pattern = ?, params = ?, favorites = ? WHERE fmt_id = ?");
    std::vector<int> header;
    std::array<bool, kColumnNames.size()> present{};
    bool haveHeader = false;
    SImportResult result;
    uint64_t rows = 0;
    try {
        // Rows are stored as they are read, so that a large file is never held whole; the
        // transaction still makes the file count all or nothing.
        file.ReadRows([&](csv::CReader::Row& row) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                throw SCancelled{};
            if (progress && ++rows % 1024 == 0)
                progress(file.BytesRead(), file.Size());
            if (!haveHeader) {
                haveHeader = true;
                std::vector<bool> kept;
                for (const std::string& name : row) {
                    int column = -1;
                    for (std::size_t c = 0; c < kColumnNames.size(); ++c)
                        if (name == kColumnNames[c])
                            column = static_cast<int>(c);
                    header.push_back(column);
                    if (column >= 0)
                        present[static_cast<std::size_t>(column)] = true;
                    // The row numbers and last keys are written for people; reading them
                    // could only refuse a file that KeySlate wrote itself.
                    kept.push_back(column >= 0 && column != COL_N && column != COL_LASTKEY);
                }
                file.KeepColumns(std::move(kept));
                // A picture, a text or another program's table chosen by mistake: nothing in it
                // could become a format, which the operator must hear rather than see nothing.
                if (!present[COL_TITLE] || !present[COL_PATTERN])
                    ThrowCsvFileError(_("Cannot import \"%s\": %s"), file.Path(),
                                      _("its first line names no \"title\" and \"pattern\" columns; it is no formats file"));
                return;
            }
            const SCsvFormat f = _ReadRow(header, row);
            // What spreadsheets write below a table: rows of empty cells, which no one counts.
            if (_IsBlank(f))
                return;
            if (std::string problem = _RowProblem(f, file.RowLine()); !problem.empty()) {
                if (result.skippedRows.size() < SImportResult::kMaxSkippedRowsKept)
                    result.skippedRows.push_back({file.RowLine(), std::move(problem)});
                ++result.skipped;
                return;
            }
            ++result.imported;
            const int64_t id = _StoreRow(db, titles, insert, update, f, present, result.changed);
            if (f.choice)
                result.choice = id;
        });
    } catch (const SCancelled&) {
        return _Cancelled();
    }
    if (cancel && cancel->load())
        return _Cancelled();
    if (!haveHeader)
        ThrowCsvFileError(_("Cannot import \"%s\": %s"), file.Path(), _("it is empty"));
    // A library left empty would leave the operator nothing to transfer with.
    if (replace && result.imported == 0)
        ThrowCsvFileError(_("Cannot import \"%s\": %s"), file.Path(), _("it holds no format that can be stored"));
    transaction.commit();
    return result;
}

// ImportFormatsCsv, or with `replace` the list replaced by the file's formats.
SImportResult _ImportFormats(CAppDatabase& db, const std::string& path, bool replace)
{
    // Opened before anything else, so that a file that cannot be opened leaves the list alone.
    csv::CFileReader file(path);
    db.GetDatabase();
    SImportResult result;
    try {
        result = _StoreFormats(db.GetFileName(), file, nullptr, {}, replace);
    } catch (const SQLite::Exception& e) {
        db.Reload();
        db.RethrowStoreError(e);
    } catch (...) {
        db.Reload();
        throw;
    }
    // Read again only when the file changed something: the list keeps its objects otherwise.
    if (result.changed || replace)
        db.Reload();
    else
        db.NotifyObservers();
    return result;
}

} // namespace

SImportResult StoreFormatsCsv(const std::string& databasePath, csv::CFileReader& file, const std::atomic<bool>* cancel,
                              const ImportProgress& progress)
{
    return _StoreFormats(databasePath, file, cancel, progress, false);
}

SImportResult ImportFormatsCsv(CAppDatabase& db, const std::string& path)
{
    return _ImportFormats(db, path, false);
}

SImportResult ReplaceFormatsCsv(CAppDatabase& db, const std::string& path)
{
    return _ImportFormats(db, path, true);
}
