#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CardTypes.h"

class CAppDatabase;
namespace csv {
class CFileReader;
}

/// Writes every format of the list, in list order, with the header row; the "last key" column
/// holds each format's cached key for `lastCard`. A name without an extension gets ".csv".
/// Returns the path written; throws std::runtime_error naming the file and the system's reason
/// when it cannot be written.
std::string ExportFormatsCsv(CAppDatabase& db, const std::string& path, int64_t selectedFormatId,
                             const CardUID& lastCard);

/// What an import tells while it runs: bytes of the file read, and its size (0 when unknown).
using ImportProgress = std::function<void(uint64_t read, uint64_t size)>;

/// A data row the import did not store, and why.
struct SSkippedRow {
    uint64_t line = 0; ///< the line of the file the row begins on
    std::string reason;

    bool operator==(const SSkippedRow&) const = default;
};

struct SImportResult {
    /// Skipped rows kept with their reasons; the others are only counted.
    static constexpr std::size_t kMaxSkippedRowsKept = 5;

    std::optional<int64_t> choice; ///< the last format whose row is marked in the "choice" column
    bool cancelled = false;        ///< cancelled: nothing was stored
    bool changed = false;          ///< a format was added or changed
    uint64_t imported = 0;         ///< rows taken: added, updated or already stored as they are
    uint64_t skipped = 0;          ///< rows not stored
    std::vector<SSkippedRow> skippedRows; ///< the first of them, in file order
};

/// Stores the formats of a CSV file into the database file `databasePath` through a connection
/// of its own, all in one transaction, on whichever thread calls it: a title already present
/// updates that format, another adds one. A row without a title or a pattern, or whose
/// parameters do not compile, is skipped and reported in the result; a file without a header
/// naming the "title" and "pattern" columns is refused (std::runtime_error naming it). `cancel` set while it runs stores nothing; `progress`
/// hears of it every thousand rows or so. Throws std::runtime_error for an unreadable file and
/// SQLite::Exception for a database error; either way nothing of the file is stored. The lists
/// of CAppDatabase objects on that file do not see the rows until they are read again.
SImportResult StoreFormatsCsv(const std::string& databasePath, csv::CFileReader& file, const std::atomic<bool>* cancel,
                              const ImportProgress& progress);

/// StoreFormatsCsv of the file at `path` into `db`'s file, then `db`'s list read again when the
/// file changed anything: returns what StoreFormatsCsv did. Errors as StoreFormatsCsv's, a lock held
/// elsewhere as a message that names the database; either way the list shows the table.
SImportResult ImportFormatsCsv(CAppDatabase& db, const std::string& path);

/// ImportFormatsCsv, except that the file's formats replace every format of the list, all in the
/// same transaction: a file refused or without a format to store (every row skipped) leaves the
/// list as it was. How a new profile's library is seeded from a site's file.
SImportResult ReplaceFormatsCsv(CAppDatabase& db, const std::string& path);
