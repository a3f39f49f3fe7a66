#pragma once

#include <string>

/// keyslate-format's exit status when anything it was asked could not be done.
inline constexpr int kExitError = 1;

/// keyslate-format --import FILE --database DB: the formats of the CSV file stored into the
/// formats database DB, as the window's import stores them; a database that does not exist yet is
/// made with the file's formats only, as a new profile is from a site's file. Reports on standard
/// output, each row not stored on standard error (the file, then the
/// reason, which names the line); returns the exit status (1 when anything was
/// refused).
int ImportFormatsLibrary(const std::string& csvPath, const std::string& databasePath);

/// keyslate-format --export FILE --database DB: every format of DB written to the CSV file as the
/// window exports them. Returns the exit status.
int ExportFormatsLibrary(const std::string& csvPath, const std::string& databasePath);
