#pragma once

#include <glibmm/ustring.h>

/// The clipboard reading of a key text: escapes decoded, key and pause escapes removed.
Glib::ustring DecodeEscape(const Glib::ustring& text);

/// Length of the digit run of a \k (base 16, up to 3) or \p (base 10, up to 4) escape starting at `pos`.
Glib::ustring::size_type EscapeDigitRun(const Glib::ustring& text, Glib::ustring::size_type pos, int base,
                                        int maxDigits, unsigned& value);
