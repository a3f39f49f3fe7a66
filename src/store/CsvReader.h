#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CFileHandle.h"

namespace csv {

/// A row the reader refuses; the text names the line.
class CBadRow : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A row larger than the reader holds; the text names the line it begins on.
class CRowTooLarge : public CBadRow {
public:
    using CBadRow::CBadRow;
};

/// A field that is not UTF-8 text or holds a NUL character; the text names its line.
class CBadText : public CBadRow {
public:
    using CBadRow::CBadRow;
};

/// Splits delimited text, fed in blocks of any size, into rows of unquoted fields. Quoted
/// fields may hold commas, line feeds and carriage returns; blank lines are skipped. Lines may
/// end in a line feed or in a carriage return and a line feed; any other carriage return is an
/// ordinary character. A UTF-8 byte-order mark at the start is not text; every field held must
/// be UTF-8 text without NUL characters.
class CReader {
public:
    using Row = std::vector<std::string>;

    /// Formats are a few lines of text; these bounds are far above any real file and keep what
    /// a file without line ends (a device, a binary, a pipe that never stops) can make us hold.
    static constexpr std::size_t kMaxFieldBytes = 1024 * 1024;
    static constexpr std::size_t kMaxRowBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxRowFields = 4096;

    /// Throws CRowTooLarge when a field or a row goes beyond the bounds and CBadText for a field
    /// that is no text; the reader is not fed again after that.
    void Feed(const char* data, std::size_t size);
    /// Ends the last row; call once after the last block.
    void Finish();
    /// The line the row being given to the row callback begins on, counted from 1.
    uint64_t RowLine() const { return m_nRowLine; }
    /// Rows completed so far; the caller may take them away between blocks.
    std::vector<Row>& Rows() { return m_Rows; }
    /// Gives each row to `onRow` as soon as it is complete instead of keeping it in Rows().
    void SetOnRow(std::function<void(Row&)> onRow) { m_OnRow = std::move(onRow); }
    /// From the next field on, only the columns marked true are held and checked; the others
    /// read as empty, whatever their size or bytes (a column the caller ignores cannot refuse
    /// the file). Until it is called every column is held.
    void KeepColumns(std::vector<bool> kept) { m_Kept = std::move(kept); }

    /// Removes the enclosing quotes of a field that begins with one and undoubles the quotes
    /// inside; other fields are returned unchanged.
    static std::string Unquote(const std::string& field);

private:
    void _FeedText(const char* data, std::size_t size);
    bool _Held() const;
    void _EndField();
    void _EndRow();
    [[noreturn]] void _TooLarge(bool field) const;
    [[noreturn]] void _BadText(const char* message) const;

    std::string m_sField;
    std::size_t m_nFieldBytes = 0; ///< bytes of the field read, held or not
    char m_cFieldFirst = 0;
    char m_cFieldLast = 0;
    Row m_Row;
    std::vector<Row> m_Rows;
    std::function<void(Row&)> m_OnRow;
    std::vector<bool> m_Kept;
    int m_nBomBytes = 0; ///< bytes of a byte-order mark seen at the start; -1 once past it
    bool m_fInQuotes = false;
    bool m_fRowStarted = false;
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
    /// of a row refused); what `onRow` throws passes through.
    void ReadRows(const std::function<void(CReader::Row&)>& onRow);
    /// CReader::KeepColumns, for `onRow` to call once it has read the header.
    void KeepColumns(std::vector<bool> kept) { m_Reader.KeepColumns(std::move(kept)); }
    /// The line the row being given to `onRow` begins on.
    uint64_t RowLine() const { return m_Reader.RowLine(); }
    const std::string& Path() const { return m_sPath; }
    /// Bytes of the file read so far, and its size when it began (0 for a pipe or a device).
    uint64_t BytesRead() const { return m_nRead; }
    uint64_t Size() const { return m_nSize; }

private:
    std::string m_sPath;
    CFileHandle m_File;
    CReader m_Reader;
    uint64_t m_nRead = 0;
    uint64_t m_nSize = 0;
};

} // namespace csv
