/*
 * Decodes the escapes of a key text into the text the clipboard holds. Backslash, quote, n, r and
 * t escapes become their characters; \k and \p escapes are dropped together with their digit runs,
 * and EscapeDigitRun measures those runs.
 */
#include "KeyEscape.h"

// Reads at most maxDigits digits of `base` from pos, stops at the first character that is not one,
// and returns how many it used; e.g. "1f!" in base 16 gives 2 with value 31.
Glib::ustring::size_type EscapeDigitRun(const Glib::ustring& text, Glib::ustring::size_type pos, int base,
                                        int maxDigits, unsigned& value)
{
    value = 0;
    Glib::ustring::size_type n = 0;
    while (pos + n < text.size() && n < static_cast<Glib::ustring::size_type>(maxDigits)) {
        const gunichar c = text[pos + n];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = static_cast<int>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<int>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<int>(c - 'A' + 10);
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        ++n;
    }
    return n;
}

Glib::ustring DecodeEscape(const Glib::ustring& text)
{
    Glib::ustring out;
    bool escape = false;
    // A lone backslash at the very end sets escape and the loop ends, so it is dropped.
    for (Glib::ustring::size_type i = 0; i < text.size(); ++i) {
        const gunichar c = text[i];
        if (!escape) {
            if (c == '\\')
                escape = true;
            else
                out += c;
            continue;
        }
        escape = false;
        unsigned value = 0;
        switch (c) {
        case '\\':
        case '"':
        case '\'':
            out += c;
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'k':
            // `i` is moved past the hex digits, so "\k3a" drops all four characters; the value
            // itself is not used here.
            i += EscapeDigitRun(text, i + 1, 16, 3, value);
            break;
        case 'p':
            // Up to four decimal digits, so in "\p12345" only "1234" is dropped and "5" is kept.
            i += EscapeDigitRun(text, i + 1, 10, 4, value);
            break;
        default:
            break; // an unknown escape drops both characters
        }
    }
    return out;
}
