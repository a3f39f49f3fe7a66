/*
 * Appends timestamped lines to the file named by SetFileName, reopening it in append mode for each
 * message. After a write that leaves the file past m_nMaxBytes, _SetAside renames it to
 * GetOldFileName under a mutex. Byte data is rendered as grouped hex or as escaped text, and Clear
 * empties both files.
 */
#include "CDebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

CDebugLog g_Debug;

void CDebugLog::LogMsg(LogLevel level, const char* source, const char* text)
{
    static const char kLetters[] = "-EWID";
    // Levels outside LOG_OFF..LOG_DEBUG print as '-', like LOG_OFF; LOG_WARNING (2) prints 'W'.
    const int index = (level >= LOG_OFF && level <= LOG_DEBUG) ? level : 0;

    std::ofstream file(m_sFileName, std::ios::out | std::ios::app);
    // With no file name set, or a folder that cannot be written, the message is dropped without
    // any report.
    if (!file)
        return;

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%d-%m-%Y %H:%M:%S", &local);

    file << stamp << " [" << kLetters[index] << ' ' << source << "] " << text << '\n';
    file.flush();
    // Opened for append, the position after the flush is the file's end, so lines from other
    // writers count too; a failed tellp gives -1, which the size > 0 test leaves out.
    const std::streamoff size = file.tellp();
    if (size > 0 && static_cast<std::uintmax_t>(size) > m_nMaxBytes)
        _SetAside();
}

void CDebugLog::_SetAside()
{
    // Writers that saw the same large file wait here; only the first sets it aside, the others
    // find the new, small one and leave it.
    std::lock_guard lock(m_RotateMutex);
    std::error_code error;
    const std::uintmax_t now = std::filesystem::file_size(m_sFileName, error);
    if (error || now <= m_nMaxBytes)
        return;
    // The rename replaces any earlier old file; a failed rename is ignored, and the next large
    // write tries again.
    std::filesystem::rename(m_sFileName, GetOldFileName(), error);
}

void CDebugLog::LogMsgFmt(LogLevel level, const char* source, const char* format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    // Messages longer than 511 bytes are cut, which leaves room for the terminating null.
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    LogMsg(level, source, buf);
}

const char* CDebugLog::EncodeLogBin(const uint8_t* data, std::size_t count, std::string& out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    out.reserve(2 * count + count / 4);
    for (std::size_t i = 0; i < count; ++i) {
        // A blank goes before every fourth byte: the five bytes 01 02 03 04 05 give 01020304 05.
        if (i != 0 && i % 4 == 0)
            out += ' ';
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out.c_str();
}

const char* CDebugLog::EncodeLogText(const uint8_t* data, std::size_t count, std::string& out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        switch (b) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Control characters as the C locale sees them: 0x00..0x1F and 0x7F.
            if (b >= 0x80 || b < 0x20 || b == 0x7F) {
                out += "\\x";
                out += kDigits[b >> 4];
                out += kDigits[b & 0x0F];
            } else {
                out += static_cast<char>(b);
            }
        }
    }
    return out.c_str();
}

const char* CDebugLog::EncodeLogData(const uint8_t* data, std::size_t count, bool binary)
{
    thread_local std::string buffer;
    return binary ? EncodeLogBin(data, count, buffer) : EncodeLogText(data, count, buffer);
}

void CDebugLog::Clear()
{
    std::ofstream file(m_sFileName, std::ios::out | std::ios::trunc);
    std::error_code ignored;
    std::filesystem::remove(GetOldFileName(), ignored);
}

std::string MakeLogTag(const char* module, const char* file, const char* function, int line)
{
    return std::string(module) + "  [" + file + "] [" + function + "] [" + std::to_string(line) + "]";
}
