#pragma once

#include <cstdint>
#include <exception>
#include <string>

/// A pattern that cannot be printed with the values given; the position is a byte offset into the pattern.
class CFormatKeyException : public std::exception {
public:
    enum ErrorKind : int32_t {
        FK_NOT_ENOUGH_PARAMS = 0,
        FK_TYPE_NOT_SUPPORTED = 1,
        FK_FIELD_TOO_WIDE = 2,
        FK_KEY_TOO_LONG = 3,
    };

    CFormatKeyException(ErrorKind kind, int32_t position);

    ErrorKind GetKind() const noexcept { return m_nKind; }
    int32_t GetPosition() const noexcept { return m_nPosition; }
    const char* what() const noexcept override { return m_sMessage.c_str(); }

    /// The translated message of a kind alone.
    static std::string GetKindText(ErrorKind kind);

private:
    ErrorKind m_nKind;
    int32_t m_nPosition;
    std::string m_sMessage;
};
