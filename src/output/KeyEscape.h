#pragma once

#include <vector>

#include <glibmm/ustring.h>

/// One step of a key text once its backslash escapes are read.
struct SKeyStep {
    enum Kind { Char, Key, Pause };
    Kind kind = Char;
    gunichar ch = 0;    ///< Char: the character, escapes resolved (\n, \r and \t included)
    unsigned value = 0; ///< Key: code in bits 0..7, modifiers in bits 8..11; Pause: milliseconds
};

/// The steps of a key text: \\ \" \' \n \r \t give characters, \x with two hex digits the character
/// of that code, \k with 1 to 3 hex digits a key, \p with 1 to 4 decimal digits a pause (none for 0);
/// other escapes and a trailing backslash vanish. Bytes that are not UTF-8 (a NUL too) give U+FFFD.
std::vector<SKeyStep> ParseKeyText(const Glib::ustring& text);

/// The clipboard reading of a key text: its characters only, keys and pauses removed.
Glib::ustring DecodeEscape(const Glib::ustring& text);
