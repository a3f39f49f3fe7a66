#pragma once

#include <string>

/// Throws std::runtime_error with `format` ("%s" for the path, then "%s" for the reason)
/// filled with the path and the text of the errno value.
[[noreturn]] void ThrowCsvFileError(const char* format, const std::string& path, int error);
/// The same with the reason given as text.
[[noreturn]] void ThrowCsvFileError(const char* format, const std::string& path, const std::string& reason);
