#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace emu {

/// One timed step: wait `delay` after the previous step, then run `command`.
struct SEmuScriptStep {
    std::chrono::milliseconds delay{0};
    std::string command;
};

/// Reads a script: one command a line, "wait MS" between them, "#" comments.
/// Throws std::invalid_argument on a bad wait.
std::vector<SEmuScriptStep> ParseEmuScript(const std::string& text);
std::vector<SEmuScriptStep> LoadEmuScript(const std::string& path);

} // namespace emu
