#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/CardTypes.h"

class CAppDatabase;

/// Writes every format of the list, in list order, with the header row; the "last key" column
/// holds each format's cached key for `lastCard`. A name without an extension gets ".csv".
/// Returns the path written; throws std::runtime_error naming the file and the system's reason
/// when it cannot be written.
std::string ExportFormatsCsv(CAppDatabase& db, const std::string& path, int64_t selectedFormatId,
                             const CardUID& lastCard);

/// Stores the formats of a CSV file, all in one transaction: a title already present updates
/// that format, another adds one. Returns the id of the last format whose row is marked in
/// the "choice" column. Throws std::runtime_error for an unreadable file and SQLite::Exception
/// for a database error; either way nothing of the file is stored and the list shows the table.
std::optional<int64_t> ImportFormatsCsv(CAppDatabase& db, const std::string& path);
