/*
 * Parses card numbers from text and splits a file descriptor's input into numbered, trimmed lines.
 * ParseCardNumber rejects any non-hex character or too many digits before TryStrToUid sees the
 * text. CNumberLineReader reads fixed blocks into m_Block, where m_nPos to m_nFill is the unread
 * part. It joins a line that spans blocks in m_sLine and returns one non-blank line per call.
 */
#include "CardNumberInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/Convert.h"

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

std::string _Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    // Example: " 0A " has first 1 and last 2, so substr(1, 2) gives "0A".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

constexpr std::size_t kBlockSize = 64 * 1024;

} // namespace

std::optional<CardUID> ParseCardNumber(const std::string& text)
{
    std::string digits = _Trim(text);
    // TryStrToUid keeps only the trailing hex run and the low 23 bytes; a stray character or an
    // overlong number must be an error here, not a different card.
    if (digits.empty() || digits.size() > 2 * static_cast<std::size_t>(CardUID::kMaxLength))
        return std::nullopt;
    for (char c : digits)
        if (hex_to_int(c) < 0)
            return std::nullopt;
    // Example: "ABC" becomes "0ABC" and gives the bytes 0A BC, so the top digit is not lost.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    CardUID uid;
    TryStrToUid(digits, uid);
    return uid;
}

CNumberLineReader::CNumberLineReader(int fd) : m_nFd(fd), m_Block(kBlockSize)
{
}

CNumberLineReader::Status CNumberLineReader::Next(SNumberLine& line)
{
    for (;;) {
        // Refills only when the block is used up. Once a read has returned 0, m_fEnd stops any
        // further read.
        if (m_nPos == m_nFill && !m_fEnd) {
            const ssize_t n = ::read(m_nFd, m_Block.data(), m_Block.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_nError = errno;
                return NL_READ_ERROR;
            }
            m_nPos = 0;
            m_nFill = static_cast<std::size_t>(n);
            m_fEnd = n == 0;
        }
        const char* begin = m_Block.data() + m_nPos;
        const char* end = m_Block.data() + m_nFill;
        const char* newline = std::find(begin, end, '\n');
        const std::size_t length = static_cast<std::size_t>(newline - begin);
        // Checked before appending, so m_sLine never grows past kMaxLineBytes. Nothing is
        // consumed, so a further call returns NL_TOO_LONG again.
        if (m_sLine.size() + length > kMaxLineBytes) {
            line.line = m_nLine + 1;
            line.text.clear();
            return NL_TOO_LONG;
        }
        m_sLine.append(begin, length);
        m_nPos += length;
        // No line feed in this block yet: keep the partial line and read the next block.
        if (newline == end && !m_fEnd)
            continue;
        if (newline != end)
            ++m_nPos;
        else if (m_sLine.empty())
            return NL_END;
        // The last line may lack its line feed; it counts all the same.
        ++m_nLine;
        std::string text = _Trim(m_sLine);
        m_sLine.clear();
        if (!text.empty()) {
            line.line = m_nLine;
            line.text = std::move(text);
            return NL_LINE;
        }
        // A blank line at the end of the input ends it; other blank lines go round the loop.
        if (newline == end)
            return NL_END;
    }
}
