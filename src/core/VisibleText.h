#pragma once

#include <string>
#include <string_view>

/// Text from outside (a peer's answer, a file) made safe to show: control characters, bytes that
/// are not UTF-8 and the invisible characters that reorder a line (bidirectional overrides,
/// isolates and marks) become visible escapes — "\x1B", "\xFF", "\u202E" — so that a terminal
/// runs no escape sequence and "evil" cannot show as "live". Every other character is kept.
std::string VisibleText(std::string_view text);

/// The first `maxChars` characters of VisibleText, and "…" when there was more (`cut` then true):
/// what a list cell or a label shows of a text that may be megabytes long, without escaping or
/// measuring all of it.
std::string ShownText(std::string_view text, std::size_t maxChars, bool* cut = nullptr);
