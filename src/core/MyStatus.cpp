/*
 * Turns a status into its translated message through a table indexed by the status value, and
 * throws a status as CMyException.
 */
#include "MyStatus.h"

#include "i18n.h"

namespace {

// Indexed by status; null where a status has no message.
const char* const kMyStatusMessages[] = {
    nullptr,
    N_("Unknown error"),
    nullptr,
    N_("Cancelled"),
    N_("Incorrect parameters"),
    N_("Port error"),
    N_("Port access denied"),
    N_("The port is busy"),
    N_("Port not exists"),
    N_("Error opening port"),
    N_("The connection to the device was lost"),
    N_("The device is not responding"),
    N_("Bad device response"),
    N_("The device model is not supported"),
    N_("Device error"),
    N_("No card"),
    N_("Card failure"),
    N_("Card authorization error"),
    N_("Incorrect Mifare address"),
    N_("Smart Cards Error"),
    N_("Bad card number from the reader"),
};

} // namespace

std::string get_my_error_text(MyStatus status)
{
    constexpr auto count = sizeof(kMyStatusMessages) / sizeof(kMyStatusMessages[0]);
    // A value past the table's end, or a null slot, gives an empty string instead of a read out of
    // range.
    if (status >= count || kMyStatusMessages[status] == nullptr)
        return {};
    // The table entries are only marked with N_; translating here, at call time, gives the text of
    // the current language.
    return _(kMyStatusMessages[status]);
}

void ThrowMyException(MyStatus status)
{
    throw CMyException(status);
}
