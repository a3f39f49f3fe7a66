#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// One transfer attempt as the journal keeps it. Texts are UTF-8 as the window showed them; what
/// came from a reader or a card is stored as it came, so whoever prints it escapes it.
struct SJournalEntry {
    int64_t id = 0;         ///< the row's id; 0 until it is stored
    int64_t timeMs = 0;     ///< when the attempt finished, milliseconds since 1970 (UTC)
    std::string readerType; ///< the port type's settings name ("comport", "server", "ccid")
    std::string readerPort; ///< device path, address or PC/SC reader name
    std::string readerModel;
    std::string cardType;   ///< the card type's name
    std::string cardNumber; ///< the identifier as hex text, as CardUidToStr writes it
    std::string memoryData; ///< hex of the number read from card memory; empty when none was read
    std::string formatTitle;
    std::string keyText;    ///< the key as handed to the output; empty when keys are not kept
    std::string method;     ///< the transfer method's settings name ("keyboard", "clipboard", "paste")
    bool success = false;   ///< the output reported the key as transferred
    std::string reason;     ///< a failure: the reason "Key:" showed; empty on success

    bool operator==(const SJournalEntry&) const = default;
};

/// Which rows a query, count or export takes; the default takes all of them.
struct SJournalFilter {
    /// Part of the card number, key text or format title, in any case of ASCII letters; empty: any.
    std::string text;
    /// Only this card's rows (the whole number, as stored); empty: every card.
    std::string cardNumber;
    /// Only rows at or after this time: JournalDayStartMs(JournalNowMs()) for "today".
    std::optional<int64_t> sinceMs;
    bool failuresOnly = false;
};
