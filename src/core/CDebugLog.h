#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

enum LogLevel : int {
    LOG_OFF = 0,
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_INFO = 3,
    LOG_DEBUG = 4,
};

/// Appends one-line messages to a text file; shared by every thread, each message one
/// append-mode open, write and flush. A file grown past its size bound becomes FILE.1 (replacing
/// the one before, under a lock) and a new file starts, so that a flood of messages cannot fill
/// the disk.
class CDebugLog {
public:
    static constexpr std::uintmax_t kDefaultMaxBytes = 8 * 1024 * 1024;

    void SetFileName(const std::string& path) { m_sFileName = path; }
    const std::string& GetFileName() const { return m_sFileName; }
    void SetLogLevel(LogLevel level) { m_nLevel.store(level, std::memory_order_relaxed); }
    LogLevel GetLogLevel() const { return m_nLevel.load(std::memory_order_relaxed); }
    bool IsLoggable(LogLevel level) const { return GetLogLevel() >= level; }

    void LogMsg(LogLevel level, const char* source, const char* text);
    void LogMsgFmt(LogLevel level, const char* source, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    static const char* EncodeLogBin(const uint8_t* data, std::size_t count, std::string& out);
    static const char* EncodeLogText(const uint8_t* data, std::size_t count, std::string& out);
    /// Renders into the calling thread's buffer; valid until that thread calls it again.
    static const char* EncodeLogData(const uint8_t* data, std::size_t count, bool binary);

    /// Empties the log and removes the old one.
    void Clear();
    /// The size past which the file is set aside; for tests.
    void SetMaxBytes(std::uintmax_t bytes) { m_nMaxBytes = bytes; }
    /// The file set aside last.
    std::string GetOldFileName() const { return m_sFileName + ".1"; }

private:
    void _SetAside();

    std::mutex m_RotateMutex;
    std::uintmax_t m_nMaxBytes = kDefaultMaxBytes;
    // Workers test the level while the settings may change it on the GUI thread.
    std::atomic<LogLevel> m_nLevel{LOG_OFF};
    std::string m_sFileName;
};

extern CDebugLog g_Debug;

/// Composed tag of an error report: module word, two blanks, [file] [function] [line].
std::string MakeLogTag(const char* module, const char* file, const char* function, int line);
