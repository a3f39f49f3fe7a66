/*
 * Makes libxkbcommon contexts that report through the program's debug log, and loads compose
 * tables for the locale of text input. NewXkbContext installs the log callback and level on each
 * context it makes.
 */
#include "output/XkbRefs.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/CDebugLog.h"

namespace {

constexpr const char* kXkbRefsLog = "xkbcommon";

// The library's account of a failure takes a dozen lines; the caller's one-line warning is what
// the operator reads, so these go to the debug level.
void _LogToDebug(xkb_context*, xkb_log_level, const char* format, va_list args)
{
    // Every message of the library goes out at debug level, whatever level it came with.
    const LogLevel ours = LOG_DEBUG;
    if (!g_Debug.IsLoggable(ours))
        return;
    char text[512];
    // Messages longer than the buffer are cut to 511 characters; line endings at the end are
    // stripped next so the entry stays one line.
    std::vsnprintf(text, sizeof(text), format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    g_Debug.LogMsg(ours, kXkbRefsLog, line.c_str());
}

} // namespace

XkbContextPtr NewXkbContext()
{
    XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (context) {
        xkb_context_set_log_fn(context.get(), _LogToDebug);
        // Only messages of error level or more severe reach the callback.
        xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_ERROR);
    }
    return context;
}

XkbComposeTablePtr NewComposeTable(xkb_context* context)
{
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    XkbComposeTablePtr table;
    // The C and POSIX locales go straight to the en_US.UTF-8 table, as does any locale whose table
    // fails to load.
    if (locale != nullptr && std::string(locale) != "C" && std::string(locale) != "POSIX")
        table.reset(xkb_compose_table_new_from_locale(context, locale, XKB_COMPOSE_COMPILE_NO_FLAGS));
    if (!table)
        table.reset(xkb_compose_table_new_from_locale(context, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS));
    return table;
}
