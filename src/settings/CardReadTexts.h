#pragma once

#include <optional>

#include <glibmm/ustring.h>

#include "core/CardTypes.h"

// The keys and the password of card-memory reading as the operator types them: hexadecimal
// digits, blanks around them allowed. Anything else is refused rather than read as far as it
// goes, since a typing slip must not turn into another key.

/// A MIFARE Classic key of 1 to 12 digits.
std::optional<long> ParseMfcKey(const Glib::ustring& text);
/// A MIFARE Plus AES key of 1 to 32 digits.
std::optional<MfPlusKey> ParseMfpKey(const Glib::ustring& text);
/// A Temic password of 1 to 8 digits.
std::optional<unsigned int> ParseTmcPassword(const Glib::ustring& text);

/// The key as 12 upper-case digits.
Glib::ustring MfcKeyText(long key);
/// The password as 8 upper-case digits.
Glib::ustring TmcPasswordText(unsigned int password);
