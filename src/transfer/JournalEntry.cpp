/*
 * Turns a finished attempt and the reader it came from into a journal row, with enum values
 * written as names and card memory written as a number, and reads a row back: the card a re-send
 * names, whether its key holds escapes, and the key as the clipboard would have held it.
 */
#include "transfer/JournalEntry.h"

#include <algorithm>

#include "output/KeyEscape.h"
#include "settings/SettingNames.h"

namespace {

// Looks up an enum value's name; a value past the end of the table gives an empty string instead
// of reading out of range.
template <std::size_t N>
std::string _Name(const std::array<const char*, N>& names, uint32_t value)
{
    return value < names.size() ? names[value] : "";
}

} // namespace

SJournalEntry MakeJournalEntry(const STransferRecord& record, const SJournalReader& reader, int64_t timeMs)
{
    const CardInfo& card = record.card;
    SJournalEntry e;
    e.timeMs = timeMs;
    e.readerType = PortTypeToStr(reader.type);
    e.readerPort = reader.port;
    e.readerModel = _Name(kRdModelNames, reader.model);
    e.cardType = _Name(kCardTypeNames, card.type);
    if (card.uid.length > 0)
        e.cardNumber = CardUidToStr(card.uid);
    if (card.dataStatus == MY_OK) {
        // Written as the identifier is: the number the key was made of, most significant byte first.
        CardUID number;
        // The byte count is the smallest of dataSize, the card's data buffer and
        // CardUID::kMaxLength, so an oversized dataSize copies only the bytes that fit.
        const uint32_t n =
            std::min<uint32_t>(std::min<uint32_t>(card.dataSize, sizeof(card.data)), CardUID::kMaxLength);
        number.length = static_cast<int8_t>(n);
        std::copy(card.data, card.data + n, number.bytes);
        e.memoryData = CardUidToStr(number);
    }
    e.formatTitle = record.formatTitle.raw();
    e.keyText = record.key.raw();
    e.method = MethodToStr(record.method);
    // Success is read from the message alone: an empty message means the key was transferred.
    e.success = record.message.empty();
    e.reason = record.message.raw();
    return e;
}

CardInfo JournalEntryCard(const SJournalEntry& entry)
{
    CardInfo card;
    TryStrToCardType(entry.cardType, card.type);
    if (!entry.cardNumber.empty())
        TryStrToUid(entry.cardNumber, card.uid);
    return card;
}

bool JournalKeyHasEscapes(const SJournalEntry& entry)
{
    // The default is overwritten only when the name parses, so an unknown method string gives
    // false and its key is taken as plain text.
    TransferMethod method = TM_KEYBOARD;
    return TryStrToMethod(entry.method, method) && method == TM_KEYBOARD;
}

Glib::ustring JournalClipboardKey(const SJournalEntry& entry)
{
    return JournalKeyHasEscapes(entry) ? DecodeEscape(entry.keyText) : Glib::ustring(entry.keyText);
}
