/*
 * Builds system journal entries as FIELD=value strings for finished attempts and for reader
 * connections and disconnections, and sends one entry at a time through sd_journal_sendv. Every
 * entry opens with the same three items from _Start (message ID, priority, syslog identifier),
 * then a readable MESSAGE line, then its own fields. Fields are added only when their value is
 * non-empty, so a query never meets a blank value. The key text and card memory are added only
 * when the caller asks for them.
 */
#include "transfer/SystemJournal.h"

#include <sys/uio.h>

#include "settings/SettingNames.h"

// Last: it brings syslog.h, whose LOG_* macros would take the debug log's level names.
#include <systemd/sd-journal.h>

namespace {

// syslog's levels, as the journal takes them.
constexpr const char* kPriorityWarning = "PRIORITY=4";
constexpr const char* kPriorityInfo = "PRIORITY=6";

// Skips empty values, so an entry carries only the fields that are known.
void _Add(SystemJournalFields& fields, const char* name, const std::string& value)
{
    if (!value.empty())
        fields.push_back(std::string(name) + "=" + value);
}

// Failures go out at warning level and everything else at info; these three items come first in
// every entry.
SystemJournalFields _Start(SystemEvent event, bool failure)
{
    return {std::string("MESSAGE_ID=") + SystemEventId(event), failure ? kPriorityWarning : kPriorityInfo,
            "SYSLOG_IDENTIFIER=keyslate"};
}

// A row without a number is named by a phrase instead of its type, e.g. "Card without a number not
// transferred".
std::string _Card(const SJournalEntry& entry)
{
    return entry.cardNumber.empty() ? "without a number" : entry.cardType + " " + entry.cardNumber;
}

} // namespace

const char* SystemEventId(SystemEvent event)
{
    switch (event) {
    case SystemEvent::Transferred:
        return "eae25136dae944428930b6ade2675a26";
    case SystemEvent::NotTransferred:
        return "95218218209d4112aedc11fe3f9ba791";
    case SystemEvent::ReaderConnected:
        return "80c4bd62f98c41849d48ab564725fb28";
    case SystemEvent::ReaderDisconnected:
        return "619705939be2485ca66b24ec40c8e795";
    }
    // Reached only for a value outside the enum, which gets an empty ID.
    return "";
}

SystemJournalFields TransferEventFields(const SJournalEntry& entry, bool withKey)
{
    SystemJournalFields fields = _Start(entry.success ? SystemEvent::Transferred : SystemEvent::NotTransferred,
                                        !entry.success);
    // The message is for whoever reads the journal as text; the fields are for queries.
    std::string message = "Card " + _Card(entry) + (entry.success ? " transferred" : " not transferred");
    // A reason is appended only to a failure, and only when one is known, e.g. "Card X 1234 not
    // transferred: Format is not specified.".
    if (!entry.success && !entry.reason.empty())
        message += ": " + entry.reason;
    fields.push_back("MESSAGE=" + message);
    _Add(fields, "KEYSLATE_READER_TYPE", entry.readerType);
    _Add(fields, "KEYSLATE_READER_PORT", entry.readerPort);
    _Add(fields, "KEYSLATE_READER_MODEL", entry.readerModel);
    _Add(fields, "KEYSLATE_CARD_TYPE", entry.cardType);
    _Add(fields, "KEYSLATE_CARD_NUMBER", entry.cardNumber);
    _Add(fields, "KEYSLATE_FORMAT", entry.formatTitle);
    _Add(fields, "KEYSLATE_METHOD", entry.method);
    // The result field is always present, unlike the optional ones, so a query can filter on
    // either outcome.
    fields.push_back(std::string("KEYSLATE_RESULT=") + (entry.success ? "success" : "failure"));
    _Add(fields, "KEYSLATE_REASON", entry.reason);
    if (withKey) {
        _Add(fields, "KEYSLATE_KEY", entry.keyText);
        _Add(fields, "KEYSLATE_MEMORY", entry.memoryData);
    }
    return fields;
}

SystemJournalFields ReaderEventFields(bool connected, const SJournalReader& reader, const std::string& reason)
{
    SystemJournalFields fields = _Start(connected ? SystemEvent::ReaderConnected : SystemEvent::ReaderDisconnected,
                                        !connected && !reason.empty());
    const std::string type = PortTypeToStr(reader.type);
    // Same out-of-range guard as elsewhere: an unknown model gives an empty string, which _Add
    // then leaves out.
    const std::string model = reader.model < kRdModelNames.size() ? kRdModelNames[reader.model] : "";
    std::string message = std::string(connected ? "Reader connected" : "Reader disconnected") + ": " + reader.port;
    if (!reason.empty())
        message += ": " + reason;
    fields.push_back("MESSAGE=" + message);
    _Add(fields, "KEYSLATE_READER_TYPE", type);
    _Add(fields, "KEYSLATE_READER_PORT", reader.port);
    // The model is reported only on connection.
    if (connected)
        _Add(fields, "KEYSLATE_READER_MODEL", model);
    _Add(fields, "KEYSLATE_REASON", reason);
    return fields;
}

int SendToSystemJournal(const SystemJournalFields& fields)
{
    std::vector<iovec> items;
    items.reserve(fields.size());
    // Each iovec points into a string of `fields`, so `fields` must outlive the call; the
    // const_cast only matches iovec's non-const base pointer.
    for (const std::string& field : fields)
        items.push_back({const_cast<char*>(field.data()), field.size()});
    // The result is passed back unchanged: zero when the journal took the entry, a negative errno
    // when it did not.
    return sd_journal_sendv(items.data(), static_cast<int>(items.size()));
}
