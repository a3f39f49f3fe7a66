#pragma once

#include <string>
#include <vector>

namespace csv {

/// Writes rows of a delimited text file: a field holding a double quote is quoted with its
/// quotes doubled, one holding the delimiter, a line feed or a carriage return is quoted as it
/// is, any other field (an empty one too) is written bare. Each row ends with one line feed.
template <char Delimiter, class TStream>
class CWriter {
public:
    explicit CWriter(TStream& stream) : m_Stream(stream) {}

    void write_row(const std::vector<std::string>& fields)
    {
        bool first = true;
        for (const std::string& field : fields) {
            if (!first)
                m_Stream.put(Delimiter);
            first = false;
            _WriteField(field);
        }
        m_Stream.put('\n');
    }

private:
    void _WriteField(const std::string& field)
    {
        if (field.find('"') != std::string::npos) {
            m_Stream.put('"');
            for (char c : field) {
                if (c == '"')
                    m_Stream.put('"');
                m_Stream.put(c);
            }
            m_Stream.put('"');
        } else if (field.find_first_of(kSpecial) != std::string::npos) {
            m_Stream.put('"');
            m_Stream.write(field.data(), static_cast<std::streamsize>(field.size()));
            m_Stream.put('"');
        } else {
            m_Stream.write(field.data(), static_cast<std::streamsize>(field.size()));
        }
    }

    // A bare carriage return reads as a line end in spreadsheets and in our own reader (before a
    // line feed), so it is quoted like one.
    static constexpr char kSpecial[] = {Delimiter, '\n', '\r', '\0'};

    TStream& m_Stream;
};

} // namespace csv
