#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CardTypes.h"

/// Reads a card number as CardUidToStr writes it (hex, most significant byte first); an odd digit count
/// gets a leading zero rather than losing its top digit. Empty when the text is not such a number.
std::optional<CardUID> ParseCardNumber(const std::string& text);

/// One input line of a bulk conversion: its line number and its text.
struct SNumberLine {
    uint64_t line = 0;
    std::string text;
};

/// Reads the lines of a bulk conversion from a file descriptor as they arrive, holding one line
/// at a time: a list of millions of numbers, or a pipe that never ends, costs no more memory than
/// a single card.
class CNumberLineReader {
public:
    /// A card number has at most 46 digits; a line beyond this is not a list of numbers.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    enum Status { NL_LINE, NL_END, NL_TOO_LONG, NL_READ_ERROR };

    explicit CNumberLineReader(int fd);

    /// The next non-blank line, trimmed (NL_LINE); NL_END at the end of the input; NL_TOO_LONG
    /// with the line number of a line longer than kMaxLineBytes, of which no more is read;
    /// NL_READ_ERROR when the input cannot be read, with the reason in GetError().
    Status Next(SNumberLine& line);
    /// The errno value of the last NL_READ_ERROR.
    int GetError() const { return m_nError; }
    /// True when all input read so far has been used, so that the next Next waits for more.
    bool IsDrained() const { return m_nPos == m_nFill; }

private:
    int m_nFd;
    std::vector<char> m_Block;
    std::size_t m_nPos = 0;
    std::size_t m_nFill = 0;
    bool m_fEnd = false;
    uint64_t m_nLine = 0;
    std::string m_sLine;
    int m_nError = 0;
};
