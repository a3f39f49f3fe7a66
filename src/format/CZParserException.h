#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

/// A parameter text that does not compile; the position counts Unicode characters.
class CZParserException : public std::runtime_error {
public:
    enum ErrorKind : int {
        EK_UNKNOWN_KEYWORD = 0,
        EK_UNEXPECTED_END = 1,
        EK_UNKNOWN_SYMBOL = 2,
        EK_EXPECTED_OPEN = 3,
        EK_EXPECTED_CLOSE = 4,
        EK_BAD_SUFFIX = 5,
        EK_UNEXPECTED_OPERATOR = 6,
        EK_TOO_DEEP = 7,
    };

    CZParserException(ErrorKind kind, int32_t position, std::string token);

    ErrorKind GetKind() const noexcept { return m_nKind; }
    /// Character offset into the parameter text, -1 when there is none.
    int32_t GetPosition() const noexcept { return m_nPosition; }
    const std::string& GetToken() const noexcept { return m_sToken; }
    /// The translated message, then " (position N)" when there is a position; the same as what().
    std::string GetErrorText() const { return what(); }

    /// The translated message of a kind alone.
    static std::string GetKindText(ErrorKind kind);

private:
    ErrorKind m_nKind;
    int32_t m_nPosition;
    std::string m_sToken;
};
