#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace csv {

/// Splits delimited text, fed in blocks of any size, into rows of unquoted fields. Quoted
/// fields may hold commas, line feeds and carriage returns; blank lines are skipped. Lines may
/// end in a line feed or in a carriage return and a line feed; any other carriage return is an
/// ordinary character.
class CReader {
public:
    using Row = std::vector<std::string>;

    void Feed(const char* data, std::size_t size);
    /// Ends the last row; call once after the last block.
    void Finish();
    /// Rows completed so far; the caller may take them away between blocks.
    std::vector<Row>& Rows() { return m_Rows; }

    /// Removes the enclosing quotes of a field that begins with one and undoubles the quotes
    /// inside; other fields are returned unchanged.
    static std::string Unquote(const std::string& field);

private:
    void _EndField();
    void _EndRow();

    std::string m_sField;
    Row m_Row;
    std::vector<Row> m_Rows;
    bool m_fInQuotes = false;
};

/// Reads a whole file; throws std::runtime_error naming the file and the system's reason.
std::vector<CReader::Row> ReadCsvFile(const std::string& path);

} // namespace csv
