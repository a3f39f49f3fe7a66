#include "store/CsvReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include <glib.h>

#include "core/i18n.h"
#include "store/CsvFileError.h"

namespace csv {

void CReader::Feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' && !m_fInQuotes) {
            // A quoted carriage return would be followed by the closing quote, so one that ends
            // the field here was read outside quotes: the first half of a CRLF line end.
            if (!m_sField.empty() && m_sField.back() == '\r')
                m_sField.pop_back();
            if (!m_Row.empty() || !m_sField.empty())
                _EndRow();
            m_nRowBytes = 0;
            ++m_nLine;
            continue;
        }
        if (m_nRowBytes++ == 0)
            m_nRowLine = m_nLine;
        if (m_nRowBytes > kMaxRowBytes)
            _TooLarge(false);
        if (c == ',' && !m_fInQuotes) {
            _EndField();
            continue;
        }
        if (c == '"' && (m_sField.empty() || m_sField.front() == '"'))
            m_fInQuotes = !m_fInQuotes;
        if (m_sField.empty())
            m_nFieldLine = m_nLine;
        if (m_sField.size() == kMaxFieldBytes)
            _TooLarge(true);
        m_sField += c;
        if (c == '\n')
            ++m_nLine;
    }
}

void CReader::Finish()
{
    if (!m_Row.empty() || !m_sField.empty())
        _EndRow();
    m_fInQuotes = false;
}

void CReader::_EndField()
{
    if (m_Row.size() == kMaxRowFields)
        _TooLarge(false);
    m_Row.push_back(Unquote(m_sField));
    m_sField.clear();
}

void CReader::_EndRow()
{
    _EndField();
    m_Rows.push_back(std::move(m_Row));
    m_Row.clear();
}

std::string CReader::Unquote(const std::string& field)
{
    if (field.empty() || field.front() != '"')
        return field;
    std::string text;
    std::size_t i = 1;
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

CFileReader::CFileReader(std::string path) : m_sPath(std::move(path))
{
    m_File.reset(::open(m_sPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (m_File.get() < 0)
        ThrowCsvFileError(_("Cannot open \"%s\": %s"), m_sPath, errno);
}

void CFileReader::ReadRows(const std::function<void(CReader::Row&)>& onRow)
{
    CReader reader;
    static constexpr std::size_t kBlockSize = 65535;
    std::vector<char> block(kBlockSize);
    auto deliver = [&] {
        for (CReader::Row& row : reader.Rows())
            onRow(row);
        reader.Rows().clear();
    };
    for (;;) {
        const ssize_t n = ::read(m_File.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowCsvFileError(_("Cannot read \"%s\": %s"), m_sPath, errno);
        }
        if (n == 0)
            break;
        try {
            reader.Feed(block.data(), static_cast<std::size_t>(n));
        } catch (const CRowTooLarge& e) {
            ThrowCsvFileError(_("Cannot read \"%s\": %s"), m_sPath, e.what());
        }
        deliver();
    }
    reader.Finish();
    deliver();
}

} // namespace csv
