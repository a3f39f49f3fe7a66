#pragma once

#include <string>

#include "EmuCard.h"
#include "EmuModel.h"

// The reader's side of the text protocol: what it writes, and its answers to "t57" commands.
namespace emu {

/// Name line, "S/N: N [CODE]", "Software version: X" (when the model has one), "Build DATE".
std::string Ascii_InfoAnswer(const SEmuModel& model, int serial, const std::string& version, const std::string& build);
/// The card line a text-mode reader writes for `card` by itself, with CR LF; empty when it has none.
std::string Ascii_CardLine(const SEmuCard& card);
/// Interprets \r, \n, \t, \\ and \xHH the way the reader stores its configured texts.
std::string Ascii_Unescape(const std::string& text);
/// The answer (without CR LF) to one "t57" line; `card` is the card in the field or nullptr.
std::string T57_Answer(const std::string& line, const SEmuCard* card);

} // namespace emu
