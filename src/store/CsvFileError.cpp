/*
 * Formats the message with GLib's printf, the path filling the first %s and the reason the second,
 * and throws it as std::runtime_error.
 */
#include "store/CsvFileError.h"

#include <stdexcept>

#include <glib.h>

void ThrowCsvFileError(const char* format, const std::string& path, int error)
{
    ThrowCsvFileError(format, path, std::string(g_strerror(error)));
}

void ThrowCsvFileError(const char* format, const std::string& path, const std::string& reason)
{
    gchar* text = g_strdup_printf(format, path.c_str(), reason.c_str());
    std::string message(text);
    g_free(text);
    throw std::runtime_error(message);
}
