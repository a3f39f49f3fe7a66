/*
 * Keeps text-mode input as complete carriage-return-ended lines followed by one unfinished line.
 * Append takes arriving bytes run by run up to each carriage return. NextLine hands out complete
 * lines from m_Front until it reaches m_LineStart, and the next Append erases what was handed out.
 */
#include "CAsciiLines.h"

#include <cstring>

namespace {
constexpr unsigned char kCR = '\r';
}

std::size_t CAsciiLines::Append(unsigned char const* data, std::size_t len)
{
    // Compacting here rather than in NextLine keeps taking lines free of erases; both offsets
    // shift by the bytes removed.
    if (m_Front > 0) {
        m_Buf.erase(m_Buf.begin(), m_Buf.begin() + static_cast<std::ptrdiff_t>(m_Front));
        m_LineStart -= m_Front;
        m_Front = 0;
    }
    std::size_t dropped = 0;
    while (len > 0) {
        auto const* cr = static_cast<unsigned char const*>(std::memchr(data, kCR, len));
        const std::size_t run = cr ? static_cast<std::size_t>(cr - data) + 1 : len;
        // While dropping, a run that ends in a carriage return is skipped together with it, so a
        // dropped line leaves nothing behind.
        if (m_Dropping) {
            m_Dropping = cr == nullptr;
        } else if (m_Buf.size() - m_LineStart + (cr ? run - 1 : run) > kMaxLine) {
            m_Buf.resize(m_LineStart);
            m_Dropping = cr == nullptr;
            ++dropped;
        } else {
            m_Buf.insert(m_Buf.end(), data, data + run);
            if (cr)
                m_LineStart = m_Buf.size();
        }
        data += run;
        len -= run;
    }
    return dropped;
}

std::size_t CAsciiLines::Take(std::vector<unsigned char>& in)
{
    const std::size_t dropped = Append(in.data(), in.size());
    in.clear();
    return dropped;
}

bool CAsciiLines::NextLine(std::string* line)
{
    if (m_Front == m_LineStart)
        return false;
    // Only complete lines lie before m_LineStart, so the search ends within them.
    auto const* first = m_Buf.data() + m_Front;
    auto const* cr = static_cast<unsigned char const*>(std::memchr(first, kCR, m_LineStart - m_Front));
    // The line runs up to its carriage return, which m_Front then passes.
    auto const* begin = *first == '\n' ? first + 1 : first;
    line->assign(begin, cr);
    m_Front = static_cast<std::size_t>(cr - m_Buf.data()) + 1;
    return true;
}

void CAsciiLines::Clear()
{
    m_Buf.clear();
    m_Front = 0;
    m_LineStart = 0;
    m_Dropping = false;
}
