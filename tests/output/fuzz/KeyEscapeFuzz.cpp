// Any bytes as a key text, as the format engine hands it over for typing and for the clipboard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glib.h>

#include "output/KeyEscape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A heap buffer of exactly the input's size (plus the terminator), so ASan sees a read past it.
    const Glib::ustring text(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<SKeyStep> steps = ParseKeyText(text);
    const Glib::ustring clipboard = DecodeEscape(text);

    // Every step uses at least one character of the text.
    if (steps.size() > size)
        __builtin_trap();
    for (const SKeyStep& step : steps) {
        if (step.kind == SKeyStep::Key && step.value > 0xFFF)
            __builtin_trap();
        if (step.kind == SKeyStep::Pause && (step.value == 0 || step.value > 9999))
            __builtin_trap();
    }
    // Any text gives characters that can be typed or put on the clipboard: no NUL (\x00 gives
    // none), nothing that is not a character, whatever bytes a stored format held.
    std::size_t chars = 0;
    for (const SKeyStep& step : steps) {
        if (step.kind != SKeyStep::Char)
            continue;
        if (step.ch == 0 || !g_unichar_validate(step.ch))
            __builtin_trap();
        ++chars;
    }
    if (!clipboard.validate() || clipboard.length() != chars)
        __builtin_trap();
    if (!text.validate())
        return 0;

    // With every backslash doubled the text reads back as itself, character for character.
    Glib::ustring escaped;
    for (const gunichar c : text) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    const std::vector<SKeyStep> literal = ParseKeyText(escaped);
    if (literal.size() != text.length())
        __builtin_trap();
    std::size_t i = 0;
    for (const gunichar c : text) {
        if (literal[i].kind != SKeyStep::Char || literal[i].ch != c)
            __builtin_trap();
        ++i;
    }
    if (DecodeEscape(escaped).raw() != text.raw())
        __builtin_trap();
    return 0;
}
