/*
 * Turns a script text into timed steps. Each line is split with SplitEmuCommand, and blank lines
 * and "#" lines are dropped. "wait" lines add up into the delay carried by the next command.
 * LoadEmuScript reads a whole file into one string and hands it to ParseEmuScript.
 */
#include "EmuScript.h"

#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "EmuTokens.h"

namespace emu {

std::vector<SEmuScriptStep> ParseEmuScript(const std::string& text)
{
    std::vector<SEmuScriptStep> steps;
    // Waits pile up here until a command line takes them: "wait 100", "wait 50", then "x" gives x
    // a delay of 150 ms. Waits after the last command belong to no step and are dropped.
    std::chrono::milliseconds pending{0};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> words = SplitEmuCommand(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (words[0] == "wait") {
            const std::optional<unsigned long> ms =
                words.size() == 2 ? ParseEmuNumber(words[1], LONG_MAX) : std::nullopt;
            if (!ms)
                throw std::invalid_argument("line " + std::to_string(number) + ": \"wait\" takes milliseconds");
            pending += std::chrono::milliseconds(*ms);
            continue;
        }
        // The command keeps the line as written, quotes included, with leading blanks and trailing
        // blanks and CR trimmed.
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t end = line.find_last_not_of(" \t\r");
        steps.push_back({pending, line.substr(start, end - start + 1)});
        // The delay counts from the previous command, so it starts again at zero for the next one.
        pending = std::chrono::milliseconds(0);
    }
    return steps;
}

std::vector<SEmuScriptStep> LoadEmuScript(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseEmuScript(text.str());
}

} // namespace emu
