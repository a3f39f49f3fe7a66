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

std::string ShownText(std::string_view text, std::size_t maxChars, bool* cut)
{
    // A character takes at most four bytes and its escape more characters than that, so no
    // more of the text than this can show.
    std::string_view head = text.substr(0, maxChars * 4);
    if (head.size() < text.size()) {
        // Not a character cut in two at the end, which would show as a stray byte: at most the
        // three bytes that can follow a character's first byte.
        std::size_t tail = 0;
        while (tail < 3 && tail < head.size() &&
               (static_cast<unsigned char>(head[head.size() - 1 - tail]) & 0xC0) == 0x80)
            ++tail;
        if (tail < head.size() && static_cast<unsigned char>(head[head.size() - 1 - tail]) >= 0xC0)
            head.remove_suffix(tail + 1);
    }
    std::string shown = VisibleText(head);
    const char* end = shown.c_str();
    std::size_t chars = 0;
    while (*end && chars < maxChars) {
        end = g_utf8_next_char(end);
        ++chars;
    }
    const bool more = *end || head.size() < text.size();
    if (more) {
        shown.resize(static_cast<std::size_t>(end - shown.c_str()));
        shown += "\u2026";
    }
    if (cut)
        *cut = more;
    return shown;
}
