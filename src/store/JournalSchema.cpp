#include "store/JournalSchema.h"

#include <initializer_list>
#include <iterator>
#include <string>

namespace {

// One step: the statements that take a journal of version `to - 1` to version `to`. A new version
// adds a step at the end; steps already released never change, since files of every version
// out there are migrated through them.
struct SMigration {
    int to;
    std::initializer_list<const char*> statements;
};

const SMigration kMigrations[] = {
    {1,
     {"CREATE TABLE journal(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, reader_type TEXT NOT NULL, "
      "reader_port TEXT NOT NULL, reader_model TEXT NOT NULL, card_type TEXT NOT NULL, card_number TEXT NOT NULL, "
      "memory_data TEXT NOT NULL, format_title TEXT NOT NULL, key_text TEXT NOT NULL, method TEXT NOT NULL, "
      "success INTEGER NOT NULL, reason TEXT NOT NULL)",
      // Newest first, paged, and the bounds' oldest rows.
      "CREATE INDEX journal_time ON journal(time_ms)",
      // One card's transfers, and its last success answered from the index alone.
      "CREATE INDEX journal_card ON journal(card_number, success, time_ms)",
      // Failures are few among many successes: without this, their first page reads the whole table.
      "CREATE INDEX journal_failure ON journal(time_ms) WHERE success = 0"}},
};

static_assert(std::size(kMigrations) == kJournalVersion, "one migration step per version");

} // namespace

void MigrateJournal(SQLite::Database& db, int from)
{
    for (const SMigration& step : kMigrations) {
        if (step.to <= from)
            continue;
        for (const char* statement : step.statements)
            db.exec(statement);
    }
    db.exec("PRAGMA user_version = " + std::to_string(kJournalVersion));
}
