#include "VisibleText.h"

#include <glib.h>

#include <cstdio>

namespace {

bool IsControl(gunichar c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The characters that change the order a line is shown in, without showing themselves.
bool IsBidiControl(gunichar c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// Calls `piece(valid, begin, length, ch)` for each character or stray byte of `text`.
template <typename Fn>
void ForEachPiece(std::string_view text, Fn piece)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            piece(false, p, 1, 0);
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        piece(true, p, static_cast<std::size_t>(next - p), c);
        p = next;
    }
}

} // namespace

std::string VisibleText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    ForEachPiece(text, [&out](bool valid, const char* begin, std::size_t length, gunichar c) {
        char escape[12];
        if (!valid)
            std::snprintf(escape, sizeof(escape), "\\x%02X", static_cast<unsigned char>(*begin));
        else if (c < 0x80 && IsControl(c))
            std::snprintf(escape, sizeof(escape), "\\x%02X", c);
        else if (IsControl(c) || IsBidiControl(c))
            std::snprintf(escape, sizeof(escape), "\\u%04X", c);
        else {
            out.append(begin, length);
            return;
        }
        out += escape;
    });
    return out;
}

bool HasHiddenText(std::string_view text)
{
    bool hidden = false;
    ForEachPiece(text, [&hidden](bool valid, const char*, std::size_t, gunichar c) {
        hidden = hidden || !valid || IsControl(c) || IsBidiControl(c);
    });
    return hidden;
}

std::string ShownText(std::string_view text, std::size_t maxChars)
{
    // A character takes at most four bytes and its escape more characters than that, so no
    // more of the text than this can show.
    std::string_view head = text.substr(0, maxChars * 4);
    if (head.size() < text.size()) {
        // Not a character cut in two at the end, which would show as a stray byte.
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.remove_suffix(1);
        if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
            head.remove_suffix(1);
    }
    std::string shown = VisibleText(head);
    const char* cut = shown.c_str();
    std::size_t chars = 0;
    while (*cut && chars < maxChars) {
        cut = g_utf8_next_char(cut);
        ++chars;
    }
    if (*cut || head.size() < text.size()) {
        shown.resize(static_cast<std::size_t>(cut - shown.c_str()));
        shown += "\u2026";
    }
    return shown;
}
