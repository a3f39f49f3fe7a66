/*
 * Parses CSV byte by byte through CReader's state. Feed strips a leading byte-order mark, even one
 * split across blocks, and hands the rest to _FeedText, which tracks quoting, lines and byte
 * counts. _EndField unquotes and checks held fields, and _EndRow passes the row to the callback or
 * keeps it in m_Rows. CFileReader feeds one CReader from a file in 65535-byte blocks and turns its
 * refusals into errors naming the file.
 */
#include "store/CsvReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <glib.h>

#include "core/i18n.h"
#include "store/CsvFileError.h"

namespace csv {

void CReader::Feed(const char* data, std::size_t size)
{
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    std::size_t i = 0;
    // A mark split across blocks resumes here: m_nBomBytes counts the bytes matched so far, e.g.
    // EF in one block and BB BF in the next.
    while (m_nBomBytes >= 0 && m_nBomBytes < 3 && i < size) {
        if (data[i] == kBom[m_nBomBytes]) {
            ++m_nBomBytes;
            ++i;
            continue;
        }
        // Not a byte-order mark after all: what was taken for one is text.
        const int taken = m_nBomBytes;
        m_nBomBytes = -1;
        // With m_nBomBytes now -1 the loop ends, and the current byte reaches the text through the
        // final _FeedText after the replayed ones.
        _FeedText(kBom, static_cast<std::size_t>(taken));
    }
    if (m_nBomBytes == 3)
        m_nBomBytes = -1;
    _FeedText(data + i, size - i);
}

bool CReader::_Held() const
{
    // Columns past the end of a KeepColumns list are not held.
    const std::size_t column = m_Row.size();
    return m_Kept.empty() || (column < m_Kept.size() && m_Kept[column]);
}

void CReader::_FeedText(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' && !m_fInQuotes) {
            // A quoted carriage return would be followed by the closing quote, so one that ends
            // the field here was read outside quotes: the first half of a CRLF line end.
            if (m_nFieldBytes != 0 && m_cFieldLast == '\r') {
                --m_nFieldBytes;
                if (!m_sField.empty())
                    m_sField.pop_back();
            }
            // A blank line leaves no field and no row, so it is skipped rather than given out as
            // an empty row.
            if (!m_Row.empty() || m_nFieldBytes != 0)
                _EndRow();
            m_fRowStarted = false;
            m_nRowBytes = 0;
            ++m_nLine;
            continue;
        }
        if (!m_fRowStarted) {
            m_fRowStarted = true;
            m_nRowLine = m_nLine;
        }
        const bool held = _Held();
        // Only held bytes count toward kMaxRowBytes, so ignored columns cannot make a row too
        // large.
        if (held && ++m_nRowBytes > kMaxRowBytes)
            _TooLarge(false);
        if (c == ',' && !m_fInQuotes) {
            _EndField();
            continue;
        }
        // A quote toggles quoting only in a field that began with one, so in a"b the quote stays
        // as text. Inside a quoted field a doubled quote toggles twice and leaves quoting on.
        if (c == '"' && (m_nFieldBytes == 0 || m_cFieldFirst == '"'))
            m_fInQuotes = !m_fInQuotes;
        if (m_nFieldBytes == 0) {
            m_nFieldLine = m_nLine;
            m_cFieldFirst = c;
        }
        if (held) {
            // Checked before appending, so a held field stops at exactly kMaxFieldBytes bytes, its
            // quotes included.
            if (m_sField.size() == kMaxFieldBytes)
                _TooLarge(true);
            m_sField += c;
        }
        ++m_nFieldBytes;
        m_cFieldLast = c;
        // A line feed that reaches this point is inside quotes; counting it keeps later line
        // numbers right.
        if (c == '\n')
            ++m_nLine;
    }
}

void CReader::Finish()
{
    // A file holding only part of a byte-order mark gets those bytes back as text.
    if (m_nBomBytes > 0) {
        const int taken = m_nBomBytes;
        m_nBomBytes = -1;
        _FeedText("\xEF\xBB\xBF", static_cast<std::size_t>(taken));
    }
    if (!m_Row.empty() || m_nFieldBytes != 0)
        _EndRow();
    m_fInQuotes = false;
}

void CReader::_EndField()
{
    if (m_Row.size() == kMaxRowFields)
        _TooLarge(false);
    if (!_Held()) {
        // An ignored column still adds an empty field, so the columns after it keep their
        // positions.
        m_Row.emplace_back();
    } else {
        std::string text = Unquote(m_sField);
        if (text.find('\0') != std::string::npos)
            _BadText(N_("line %s: a field holds a NUL character"));
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            _BadText(N_("line %s: a field is not UTF-8 text"));
        m_Row.push_back(std::move(text));
    }
    m_sField.clear();
    m_nFieldBytes = 0;
}

void CReader::_EndRow()
{
    _EndField();
    // The callback may move the row away; clear() leaves m_Row empty either way.
    if (m_OnRow)
        m_OnRow(m_Row);
    else
        m_Rows.push_back(std::move(m_Row));
    m_Row.clear();
}

std::string CReader::Unquote(const std::string& field)
{
    if (field.empty() || field.front() != '"')
        return field;
    std::string text;
    std::size_t i = 1;
    // Scanning stops at the first lone quote, the closing one: "a""b" gives a"b.
    for (; i < field.size(); ++i) {
        if (field[i] != '"') {
            text += field[i];
        } else if (i + 1 < field.size() && field[i + 1] == '"') {
            text += '"';
            ++i;
        } else {
            break;
        }
    }
    // Anything after the closing quote is not valid CSV; keep it rather than lose text.
    if (i + 1 < field.size())
        text.append(field, i + 1, std::string::npos);
    return text;
}

void CReader::_TooLarge(bool field) const
{
    const std::string line = std::to_string(field ? m_nFieldLine : m_nRowLine);
    gchar* text = field ? g_strdup_printf(_("line %s: a field is longer than %s bytes"), line.c_str(),
                                          std::to_string(kMaxFieldBytes).c_str())
                        : g_strdup_printf(_("line %s: a row is longer than %s bytes or has more than %s fields"),
                                          line.c_str(), std::to_string(kMaxRowBytes).c_str(),
                                          std::to_string(kMaxRowFields).c_str());
    std::string message(text);
    g_free(text);
    throw CRowTooLarge(message);
}

void CReader::_BadText(const char* message) const
{
    // Translated here from the untranslated text _EndField passes in.
    gchar* text = g_strdup_printf(_(message), std::to_string(m_nFieldLine).c_str());
    std::string shown(text);
    g_free(text);
    throw CBadText(shown);
}

CFileReader::CFileReader(std::string path) : m_sPath(std::move(path))
{
    m_File.reset(::open(m_sPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (m_File.get() < 0)
        ThrowCsvFileError(_("Cannot open \"%s\": %s"), m_sPath, errno);
    struct stat info {};
    // A pipe, a device or a failed fstat leaves m_nSize at 0 without an error.
    if (::fstat(m_File.get(), &info) == 0 && S_ISREG(info.st_mode))
        m_nSize = static_cast<uint64_t>(info.st_size);
}

void CFileReader::ReadRows(const std::function<void(CReader::Row&)>& onRow)
{
    // Each row as it ends, so that what onRow decides (the columns kept) holds from the next one.
    m_Reader.SetOnRow(onRow);
    static constexpr std::size_t kBlockSize = 65535;
    std::vector<char> block(kBlockSize);
    for (;;) {
        const ssize_t n = ::read(m_File.get(), block.data(), block.size());
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;
            ThrowCsvFileError(_("Cannot read \"%s\": %s"), m_sPath, errno);
        }
        if (n == 0)
            break;
        m_nRead += static_cast<uint64_t>(n);
        try {
            m_Reader.Feed(block.data(), static_cast<std::size_t>(n));
        } catch (const CBadRow& e) {
            ThrowCsvFileError(_("Cannot read \"%s\": %s"), m_sPath, e.what());
        }
    }
    try {
        m_Reader.Finish();
    } catch (const CBadRow& e) {
        ThrowCsvFileError(_("Cannot read \"%s\": %s"), m_sPath, e.what());
    }
}

} // namespace csv
