#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Splits a text reader's input into lines ended by a carriage return. Every byte is looked at
/// once when it arrives, and no more than kMaxLine bytes of an unfinished line are kept: a line
/// that grows past that is dropped up to its carriage return, so a device that never ends a
/// line costs neither memory nor a search of everything it sent.
class CAsciiLines {
public:
    /// The longest card line is about 60 characters, a line of the info answer about 40; a line
    /// sixty times the former is not the reader talking.
    static constexpr std::size_t kMaxLine = 4096;

    /// Takes the bytes that arrived; returns how many lines began to be dropped for their length.
    std::size_t Append(unsigned char const* data, std::size_t len);
    /// Moves all of `in` in (the port's input, which is left empty); returns as Append.
    std::size_t Take(std::vector<unsigned char>& in);
    /// The next complete line, without its carriage return and without the line feed that a
    /// CR LF before it left at its start; false when no complete line is held.
    bool NextLine(std::string* line);
    /// Forgets everything, a line being dropped included.
    void Clear();
    /// Bytes held: complete lines not yet taken and the unfinished line.
    std::size_t Kept() const { return m_Buf.size() - m_Front; }

private:
    std::vector<unsigned char> m_Buf;
    /// First byte not yet handed out by NextLine.
    std::size_t m_Front = 0;
    /// First byte of the unfinished line; everything before it ends in a carriage return.
    std::size_t m_LineStart = 0;
    /// Bytes are dropped until the next carriage return.
    bool m_Dropping = false;
};
