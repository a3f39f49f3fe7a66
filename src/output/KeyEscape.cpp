#include "output/KeyEscape.h"

namespace {

// Reads up to `maxDigits` digits of `base` from `it`; the character that stops the run stays text.
unsigned _DigitRun(Glib::ustring::const_iterator& it, Glib::ustring::const_iterator end, unsigned base,
                   int maxDigits, int& count)
{
    unsigned value = 0;
    for (count = 0; count < maxDigits && it != end; ++count, ++it) {
        const gunichar c = *it;
        unsigned digit = base;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    return value;
}

} // namespace

std::vector<SKeyStep> ParseKeyText(const Glib::ustring& key)
{
    // A format's pattern is stored and imported as it comes, so the key text may hold bytes that
    // are not UTF-8; stepping through those would read past its end. They read as U+FFFD.
    Glib::ustring repaired;
    const Glib::ustring& text = key.validate() ? key : (repaired = key.make_valid());
    std::vector<SKeyStep> steps;
    auto charStep = [&steps](gunichar c) { steps.push_back({SKeyStep::Char, c, 0}); };
    for (auto it = text.begin(); it != text.end();) {
        const gunichar c = *it++;
        if (c != '\\') {
            charStep(c);
            continue;
        }
        if (it == text.end())
            break;
        const gunichar escaped = *it++;
        int digits = 0;
        unsigned value = 0;
        switch (escaped) {
        case '\\':
        case '"':
        case '\'':
            charStep(escaped);
            break;
        case 'n':
            charStep('\n');
            break;
        case 'r':
            charStep('\r');
            break;
        case 't':
            charStep('\t');
            break;
        case 'k':
            value = _DigitRun(it, text.end(), 16, 3, digits);
            if (digits > 0)
                steps.push_back({SKeyStep::Key, 0, value});
            break;
        case 'x': {
            // Exactly two hex digits name a character by its code ("\x2C" is a comma); anything
            // shorter is an unknown escape, whose digits stay text.
            const auto digitsStart = it;
            value = _DigitRun(it, text.end(), 16, 2, digits);
            if (digits != 2)
                it = digitsStart;
            else if (value != 0)
                charStep(value);
            break;
        }
        case 'p':
            value = _DigitRun(it, text.end(), 10, 4, digits);
            if (value > 0)
                steps.push_back({SKeyStep::Pause, 0, value});
            break;
        default:
            break; // an unknown escape drops both characters
        }
    }
    return steps;
}

Glib::ustring DecodeEscape(const Glib::ustring& text)
{
    Glib::ustring out;
    for (const auto& step : ParseKeyText(text))
        if (step.kind == SKeyStep::Char)
            out += step.ch;
    return out;
}
