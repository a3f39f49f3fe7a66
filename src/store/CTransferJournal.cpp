#include "store/CTransferJournal.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <glib.h>
#include <sqlite3.h>

#include "core/CDebugLog.h"
#include "core/i18n.h"
#include "store/JournalSchema.h"

namespace {

constexpr const char* kTransferJournalLog = "CTransferJournal";
constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
// The write-ahead log is emptied at every checkpoint, but its file keeps the largest size it
// ever had unless told otherwise.
constexpr int kWalSizeLimitBytes = 4 * 1024 * 1024;

constexpr const char* kSelectColumns =
    "SELECT id, time_ms, reader_type, reader_port, reader_model, card_type, card_number, memory_data, "
    "format_title, key_text, method, success, reason";
// The id orders the rows of one millisecond, and rows stored while the clock was set back.
constexpr const char* kNewestFirst = " ORDER BY time_ms DESC, id DESC";

/// Why Open will not use a file it could read.
struct SRefused {
    std::string reason;
    bool newer = false;
};

std::string _Printf(const char* format, const std::string& a, const std::string& b, const std::string& c = {})
{
    gchar* text = g_strdup_printf(format, a.c_str(), b.c_str(), c.c_str());
    std::string result(text);
    g_free(text);
    return result;
}

/// SQLite's verdict on a file whose content it cannot use, as opposed to one it cannot reach.
bool _IsUnreadable(const SQLite::Exception& e)
{
    const int code = e.getErrorCode() & 0xFF;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

bool _HasJournalTable(SQLite::Database& db)
{
    SQLite::Statement q(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, kJournalTable);
    return q.executeStep() && q.getColumn(0).getInt64() != 0;
}

/// Moves the file and the logs SQLite keeps beside it to a free name beside it; returns that name.
std::string _SetAside(const std::string& path)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".unreadable-" + stamp;
    std::string aside = base;
    for (int n = 2; std::filesystem::exists(aside); ++n)
        aside = base + "-" + std::to_string(n);
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error)
        throw std::runtime_error(_Printf(_("Cannot set the transfer journal \"%s\" aside: %s"), path, error.message()));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string log = path + suffix;
        if (!std::filesystem::exists(log))
            continue;
        std::filesystem::rename(log, aside + suffix, error);
        // A log left behind would be replayed into the new journal, so it goes one way or the other.
        if (error && !std::filesystem::remove(log, error))
            throw std::runtime_error(_Printf(_("Cannot set the transfer journal \"%s\" aside: %s"), log, error.message()));
    }
    return aside;
}

/// The FROM and WHERE clauses of the filter.
std::string _FromSql(const SJournalFilter& filter)
{
    // Without the hint, a count of the failures reads a whole index of every row instead of the
    // small one that holds only them.
    std::string where = filter.failuresOnly ? " FROM journal INDEXED BY journal_failure" : " FROM journal";
    bool first = true;
    auto add = [&where, &first](const char* condition) {
        where += first ? " WHERE " : " AND ";
        where += condition;
        first = false;
    };
    if (!filter.text.empty())
        add("(card_number LIKE :text ESCAPE '\\' OR key_text LIKE :text ESCAPE '\\' OR "
            "format_title LIKE :text ESCAPE '\\')");
    if (!filter.cardNumber.empty())
        add("card_number = :card");
    if (filter.sinceMs)
        add("time_ms >= :since");
    if (filter.failuresOnly)
        add("success = 0");
    return where;
}

void _BindFilter(SQLite::Statement& statement, const SJournalFilter& filter)
{
    if (!filter.text.empty()) {
        // The operator's text is matched as it is: its wildcard characters are escaped.
        std::string pattern = "%";
        for (const char c : filter.text) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        statement.bind(":text", pattern);
    }
    if (!filter.cardNumber.empty())
        statement.bind(":card", filter.cardNumber);
    if (filter.sinceMs)
        statement.bind(":since", *filter.sinceMs);
}

SJournalEntry _ReadRow(SQLite::Statement& q)
{
    SJournalEntry e;
    e.id = q.getColumn(0).getInt64();
    e.timeMs = q.getColumn(1).getInt64();
    e.readerType = q.getColumn(2).getString();
    e.readerPort = q.getColumn(3).getString();
    e.readerModel = q.getColumn(4).getString();
    e.cardType = q.getColumn(5).getString();
    e.cardNumber = q.getColumn(6).getString();
    e.memoryData = q.getColumn(7).getString();
    e.formatTitle = q.getColumn(8).getString();
    e.keyText = q.getColumn(9).getString();
    e.method = q.getColumn(10).getString();
    e.success = q.getColumn(11).getInt() != 0;
    e.reason = q.getColumn(12).getString();
    return e;
}

} // namespace

SQLite::Database& CTransferJournal::_Db()
{
    if (!m_pDb)
        throw std::logic_error("the transfer journal is not open");
    return *m_pDb;
}

void CTransferJournal::_OpenFile(const std::string& path, int flags)
{
    m_pDb.reset();
    m_sFileName = path;
    m_pDb = std::make_unique<SQLite::Database>(path, flags, kBusyTimeoutMs);
}

std::string CTransferJournal::Open(const std::string& path)
{
    SRefused refused;
    try {
        _OpenAndMigrate(path);
        return {};
    } catch (const SRefused& e) {
        refused = e;
    } catch (const SQLite::Exception& e) {
        m_pDb.reset();
        if (!_IsUnreadable(e))
            throw;
        refused.reason = e.what();
    }
    m_pDb.reset();
    const std::string aside = _SetAside(path);
    _OpenAndMigrate(path);
    const std::string message =
        refused.newer
            ? _Printf(_("The transfer journal \"%s\" was written by a newer version of KeySlate. It was set aside as "
                        "\"%s\" and a new journal was started."),
                      path, aside)
            : _Printf(_("The transfer journal \"%s\" could not be read (%s). It was set aside as \"%s\" and a new "
                        "journal was started."),
                      path, refused.reason, aside);
    if (g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsg(LOG_WARNING, kTransferJournalLog, message.c_str());
    return message;
}

void CTransferJournal::_OpenAndMigrate(const std::string& path)
{
    _OpenFile(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    {
        // Taken at once: a second program migrating the same file waits instead of failing halfway.
        SQLite::Transaction transaction(*m_pDb, SQLite::TransactionBehavior::IMMEDIATE);
        const int version = m_pDb->execAndGet("PRAGMA user_version").getInt();
        if (version > kJournalVersion)
            throw SRefused{{}, true};
        // Version 0 is also what any other program's database says; only an empty file is ours.
        const bool ours = version == 0 ? m_pDb->execAndGet("SELECT count(*) FROM sqlite_master").getInt64() == 0
                                       : _HasJournalTable(*m_pDb);
        if (!ours)
            throw SRefused{_("it holds no transfer journal"), false};
        if (version < kJournalVersion)
            MigrateJournal(*m_pDb, version);
        transaction.commit();
    }
    // Only now, so that a file refused above is set aside as it was found. In WAL mode the window
    // reads while the writer appends, and a crash loses at most the last transfers, never the file.
    m_pDb->exec("PRAGMA journal_mode = WAL");
    m_pDb->exec("PRAGMA synchronous = NORMAL");
    m_pDb->exec("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes));
    // Damage inside the file shows only when its pages are read: better now than in the middle of
    // a transfer or an export.
    const std::string check = m_pDb->execAndGet("PRAGMA quick_check(1)").getString();
    if (check != "ok")
        throw SRefused{check, false};
}

void CTransferJournal::OpenExisting(const std::string& path, bool readOnly)
{
    _OpenFile(path, readOnly ? SQLite::OPEN_READONLY : SQLite::OPEN_READWRITE);
    try {
        if (m_pDb->execAndGet("PRAGMA user_version").getInt() != kJournalVersion || !_HasJournalTable(*m_pDb))
            throw std::runtime_error(
                _Printf(_("\"%s\" is not a transfer journal that this version of KeySlate can read"), path, {}));
    } catch (...) {
        m_pDb.reset();
        throw;
    }
}

void CTransferJournal::Append(std::vector<SJournalEntry>& entries)
{
    SQLite::Transaction transaction(_Db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(_Db(), "INSERT INTO journal(time_ms, reader_type, reader_port, reader_model, card_type, "
                                    "card_number, memory_data, format_title, key_text, method, success, reason) "
                                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (SJournalEntry& e : entries) {
        insert.bind(1, e.timeMs);
        insert.bind(2, e.readerType);
        insert.bind(3, e.readerPort);
        insert.bind(4, e.readerModel);
        insert.bind(5, e.cardType);
        insert.bind(6, e.cardNumber);
        insert.bind(7, e.memoryData);
        insert.bind(8, e.formatTitle);
        insert.bind(9, e.keyText);
        insert.bind(10, e.method);
        insert.bind(11, e.success ? 1 : 0);
        insert.bind(12, e.reason);
        insert.exec();
        insert.reset();
        e.id = _Db().getLastInsertRowid();
    }
    transaction.commit();
}

int64_t CTransferJournal::Prune(unsigned int keepDays, unsigned int maxRows, int64_t nowMs)
{
    SQLite::Statement old(_Db(), "DELETE FROM journal WHERE id IN (SELECT id FROM journal WHERE time_ms < ? "
                                 "ORDER BY time_ms, id LIMIT ?)");
    old.bind(1, nowMs - static_cast<int64_t>(keepDays) * kMsPerDay);
    old.bind(2, kPruneBatchRows);
    while (old.exec() == kPruneBatchRows)
        old.reset();
    int64_t rows = _Db().execAndGet("SELECT count(*) FROM journal").getInt64();
    SQLite::Statement oldest(_Db(), "DELETE FROM journal WHERE id IN (SELECT id FROM journal "
                                    "ORDER BY time_ms, id LIMIT ?)");
    while (rows > maxRows) {
        const int64_t batch = std::min<int64_t>(rows - maxRows, kPruneBatchRows);
        oldest.bind(1, batch);
        oldest.exec();
        oldest.reset();
        rows -= batch;
    }
    return rows;
}

std::vector<SJournalEntry> CTransferJournal::Query(const SJournalFilter& filter, int64_t limit, int64_t offset)
{
    SQLite::Statement q(_Db(), std::string(kSelectColumns) + _FromSql(filter) + kNewestFirst +
                                   " LIMIT :limit OFFSET :offset");
    _BindFilter(q, filter);
    q.bind(":limit", limit);
    q.bind(":offset", offset);
    std::vector<SJournalEntry> rows;
    while (q.executeStep())
        rows.push_back(_ReadRow(q));
    return rows;
}

void CTransferJournal::ForEach(const SJournalFilter& filter, const std::function<void(const SJournalEntry&)>& row)
{
    SQLite::Statement q(_Db(), std::string(kSelectColumns) + _FromSql(filter) + kNewestFirst);
    _BindFilter(q, filter);
    while (q.executeStep())
        row(_ReadRow(q));
}

int64_t CTransferJournal::Count(const SJournalFilter& filter)
{
    SQLite::Statement q(_Db(), "SELECT count(*)" + _FromSql(filter));
    _BindFilter(q, filter);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

std::optional<int64_t> CTransferJournal::LastSuccess(const std::string& cardNumber, int64_t beforeMs)
{
    SQLite::Statement q(_Db(), "SELECT time_ms FROM journal WHERE card_number = ? AND success = 1 AND time_ms < ? "
                               "ORDER BY time_ms DESC LIMIT 1");
    q.bind(1, cardNumber);
    q.bind(2, beforeMs);
    if (!q.executeStep())
        return std::nullopt;
    return q.getColumn(0).getInt64();
}
