#pragma once

#include <SQLiteCpp/Database.h>

/// The journal's schema version, kept in SQLite's user version.
inline constexpr int kJournalVersion = 1;
/// The table every version has; a file without it is no journal.
inline constexpr const char* kJournalTable = "journal";

/// Brings a journal of version `from` (0: an empty file) to kJournalVersion, one step at a time,
/// inside the caller's transaction; the user version is set last.
void MigrateJournal(SQLite::Database& db, int from);
