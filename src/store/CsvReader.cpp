#include "store/CsvReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/CFileHandle.h"
#include "core/i18n.h"
#include "store/CsvFileError.h"

namespace csv {

void CReader::Feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            if (m_sField.empty() || m_sField.front() == '"')
                m_fInQuotes = !m_fInQuotes;
            m_sField += c;
        } else if (m_fInQuotes) {
            m_sField += c;
        } else if (c == ',') {
            _EndField();
        } else if (c == '\n') {
            // A quoted carriage return would be followed by the closing quote, so one that ends
            // the field here was read outside quotes: the first half of a CRLF line end.
            if (!m_sField.empty() && m_sField.back() == '\r')
                m_sField.pop_back();
            if (!m_Row.empty() || !m_sField.empty())
                _EndRow();
        } else {
            m_sField += c;
        }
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

std::vector<CReader::Row> ReadCsvFile(const std::string& path)
{
    CFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        ThrowCsvFileError(_("Cannot open \"%s\": %s"), path, errno);
    CReader reader;
    static constexpr std::size_t kBlockSize = 65535;
    std::vector<char> block(kBlockSize);
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowCsvFileError(_("Cannot read \"%s\": %s"), path, errno);
        }
        if (n == 0)
            break;
        reader.Feed(block.data(), static_cast<std::size_t>(n));
    }
    reader.Finish();
    return std::move(reader.Rows());
}

} // namespace csv
