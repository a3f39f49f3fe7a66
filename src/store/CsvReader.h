#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CFileHandle.h"

namespace csv {

/// A row larger than the reader holds; the text names the line it begins on.
class CRowTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Splits delimited text, fed in blocks of any size, into rows of unquoted fields. Quoted
/// fields may hold commas, line feeds and carriage returns; blank lines are skipped. Lines may
/// end in a line feed or in a carriage return and a line feed; any other carriage return is an
/// ordinary character.
class CReader {
public:
    using Row = std::vector<std::string>;

    /// Formats are a few lines of text; these bounds are far above any real file and keep what
    /// a file without line ends (a device, a binary, a pipe that never stops) can make us hold.
    static constexpr std::size_t kMaxFieldBytes = 1024 * 1024;
    static constexpr std::size_t kMaxRowBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxRowFields = 4096;

    /// Throws CRowTooLarge when a field or a row goes beyond the bounds; the reader is not fed
    /// again after that.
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
    [[noreturn]] void _TooLarge(bool field) const;

    std::string m_sField;
    Row m_Row;
    std::vector<Row> m_Rows;
    bool m_fInQuotes = false;
    std::size_t m_nRowBytes = 0;
    uint64_t m_nLine = 1;
    uint64_t m_nRowLine = 1;
    uint64_t m_nFieldLine = 1;
};

/// A CSV file read a block at a time, so that its size costs no memory beyond its rows.
class CFileReader {
public:
    /// Opens the file; throws std::runtime_error naming the file and the system's reason.
    explicit CFileReader(std::string path);

    /// Calls `onRow` with every row in file order as soon as it is complete, which may take it
    /// away. Throws std::runtime_error naming the file and the reason (a read error, or the line
    /// of a row too large to hold); what `onRow` throws passes through.
    void ReadRows(const std::function<void(CReader::Row&)>& onRow);

private:
    std::string m_sPath;
    CFileHandle m_File;
};

} // namespace csv
