#pragma once

#include <cstdint>
#include <exception>
#include <string>

enum MyStatus : uint32_t {
    MY_OK = 0,
    MY_UNKNOWN_ERROR = 1,
    MY_NO_DATA = 2,
    MY_CANCELLED = 3,
    MY_BAD_PARAMS = 4,
    MY_PORT_ERROR = 5,
    MY_PORT_ACCESS_DENIED = 6,
    MY_PORT_BUSY = 7,
    MY_PORT_NOT_EXISTS = 8,
    MY_PORT_OPEN_ERROR = 9,
    MY_CONNECTION_LOST = 10,
    MY_NO_RESPONSE = 11,
    MY_BAD_RESPONSE = 12,
    MY_MODEL_NOT_SUPPORTED = 13,
    MY_DEVICE_ERROR = 14,
    MY_NO_CARD = 15,
    MY_CARD_FAILURE = 16,
    MY_CARD_AUTH_ERROR = 17,
    MY_BAD_MIFARE_ADDRESS = 18,
    MY_SMART_CARD_ERROR = 19,
    MY_BAD_CARD_NUMBER = 20,
};

/// The translated message of a status; empty for MY_OK, MY_NO_DATA and unknown values.
std::string get_my_error_text(MyStatus status);

/// An operation failed with a status; handlers show get_my_error_text of it.
class CMyException : public std::exception {
public:
    explicit CMyException(MyStatus status) : m_nStatus(status) {}
    const char* what() const noexcept override { return "MyException"; }
    MyStatus status() const noexcept { return m_nStatus; }

private:
    MyStatus m_nStatus;
};

[[noreturn]] void ThrowMyException(MyStatus status);
