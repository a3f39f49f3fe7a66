#include "store/CsvFileError.h"

#include <stdexcept>

#include <glib.h>

void ThrowCsvFileError(const char* format, const std::string& path, int error)
{
    gchar* text = g_strdup_printf(format, path.c_str(), g_strerror(error));
    std::string message(text);
    g_free(text);
    throw std::runtime_error(message);
}
