/*
 * Turns the stored fields of a journal entry into the texts the operator reads: local times, the
 * method's name, the result and the reader.
 */
#include "ui/journal/JournalText.h"

#include <ctime>

#include "core/i18n.h"
#include "settings/SettingNames.h"

namespace {

// ms counts milliseconds since 1970, and the division floors. For example, -1500 gives second -2
// and 1500 gives second 1, so each time shows the second it lies in.
Glib::ustring _LocalTime(int64_t ms, const char* format)
{
    // Floored, so that a time before 1970 still falls into its own second.
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    std::tm local{};
    char text[32] = {};
    // A time the C library cannot convert yields an empty text, since the buffer starts zeroed.
    if (localtime_r(&seconds, &local) != nullptr)
        std::strftime(text, sizeof(text), format, &local);
    return text;
}

} // namespace

Glib::ustring JournalLocalTime(int64_t ms)
{
    return _LocalTime(ms, "%d.%m.%Y %H:%M:%S");
}

Glib::ustring SeenBeforeText(int64_t ms)
{
    return Glib::ustring::sprintf(_("also transferred %s"), _LocalTime(ms, "%d.%m.%Y %H:%M"));
}

Glib::ustring JournalMethodText(const std::string& method)
{
    TransferMethod value = TM_KEYBOARD;
    // A stored method that does not parse is shown as stored.
    if (!TryStrToMethod(method, value))
        return method;
    switch (value) {
    case TM_KEYBOARD:
        return _("Keyboard");
    case TM_CLIPBOARD:
        return _("Clipboard");
    case TM_PASTE:
        return _("Paste");
    }
    // Reached only for a value outside the cases above; it too falls back to the stored text.
    return method;
}

Glib::ustring JournalResultText(const SJournalEntry& entry)
{
    if (entry.success)
        return _("Transferred");
    // Stored without its reason, a failure still must not look like a blank success.
    return entry.reason.empty() ? Glib::ustring(_("Not transferred")) : Glib::ustring(entry.reason);
}

Glib::ustring JournalReaderText(const SJournalEntry& entry)
{
    // Without a model, the port alone is shown, with no trailing separator.
    if (entry.readerModel.empty())
        return entry.readerPort;
    return entry.readerPort + " - " + entry.readerModel;
}
