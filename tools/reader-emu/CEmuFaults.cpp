/*
 * Keeps the faults the emulated reader shows on demand, as counters and their parameters. Set
 * parses one operator command into a counter, and into its command byte, delay, bytes or status
 * word where the fault has one. The header's Take methods each use up one count per message
 * through _Take, so a fault stays armed until its count runs out or "clear" resets everything.
 * Silent is a plain flag, not a counter. Describe lists what is still armed.
 */
#include "CEmuFaults.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "EmuCard.h"
#include "EmuTokens.h"

namespace emu {

namespace {

// A missing value gives `fallback`, so "drop" alone arms one drop. A value that cannot be read as
// a count throws.
int Count(const std::vector<std::string>& args, std::size_t at, int fallback)
{
    if (args.size() <= at)
        return fallback;
    const std::optional<unsigned long> n = ParseEmuNumber(args[at], INT_MAX);
    if (!n)
        throw std::invalid_argument("not a count: " + args[at]);
    return static_cast<int>(*n);
}

// Exactly one word is accepted, and it must be on or off.
bool OnOff(const std::vector<std::string>& args)
{
    if (args.size() == 1 && args[0] == "on")
        return true;
    if (args.size() == 1 && args[0] == "off")
        return false;
    throw std::invalid_argument("expected on or off");
}

} // namespace

// A count of 0 means the fault is off and stays off. Each true answer uses up one.
bool CEmuFaults::_Take(int& count)
{
    if (count <= 0)
        return false;
    --count;
    return true;
}

bool CEmuFaults::Set(const std::string& name, const std::vector<std::string>& args)
{
    // No fault takes more than two values.
    if (args.size() > 2)
        throw std::invalid_argument("too many values for \"" + name + "\"");
    if (name == "drop") {
        m_Drop = Count(args, 0, 1);
    } else if (name == "corrupt") {
        m_Corrupt = Count(args, 0, 1);
    } else if (name == "split") {
        m_Split = Count(args, 0, 1);
    } else if (name == "delay") {
        if (args.empty())
            throw std::invalid_argument("\"delay\" needs the delay in ms");
        // The first value is the delay in ms and the second the count, which defaults to 1. "delay
        // 800" delays only the next message, by 800 ms.
        m_DelayMs = static_cast<unsigned>(Count(args, 0, 0));
        m_Delay = Count(args, 1, 1);
    } else if (name == "ignore") {
        // The length check hands ParseHexNumber exactly two digits, one command byte.
        if (args.empty() || args[0].size() != 2)
            throw std::invalid_argument("\"ignore\" needs the command, two hex digits");
        m_IgnoreCmd = static_cast<uint8_t>(ParseHexNumber(args[0], 2));
        m_Ignore = Count(args, 1, 1);
    } else if (name == "cut") {
        if (args.empty() || args[0].size() != 2)
            throw std::invalid_argument("\"cut\" needs the command, two hex digits");
        // Same form as "ignore": the command byte is matched against each frame by TakeCut.
        m_CutCmd = static_cast<uint8_t>(ParseHexNumber(args[0], 2));
        m_Cut = Count(args, 1, 1);
    } else if (name == "garbage") {
        m_Garbage = Count(args, 0, 1);
        // Two bytes are used when none are given. An explicit byte list that parses to nothing is
        // refused.
        m_GarbageBytes = args.size() > 1 ? ParseHexBytes(args[1]) : std::vector<uint8_t>{0xA5, 0x5A};
        if (m_GarbageBytes.empty())
            throw std::invalid_argument("garbage needs at least one byte");
    } else if (name == "sw") {
        if (args.empty())
            throw std::invalid_argument("\"sw\" needs the status word, four hex digits");
        if (args[0].size() != 4)
            throw std::invalid_argument("a status word has four hex digits: " + args[0]);
        m_SwValue = static_cast<uint16_t>(ParseHexNumber(args[0], 4));
        m_Sw = Count(args, 1, 1);
    } else if (name == "short") {
        m_Short = Count(args, 0, 1);
    } else if (name == "pull") {
        m_Pull = Count(args, 0, 1);
    } else if (name == "silent") {
        // Silence stays on until "silent off" or "clear"; it is not counted.
        m_Silent = OnOff(args);
    } else if (name == "clear") {
        *this = CEmuFaults();
    } else {
        // False lets the caller try the word as some other kind of command.
        return false;
    }
    return true;
}

std::string CEmuFaults::Describe() const
{
    std::string s;
    // Skips faults whose count is 0 and joins the rest with commas.
    auto add = [&s](const char* what, int n) {
        if (n > 0)
            s += std::string(s.empty() ? "" : ", ") + what + " " + std::to_string(n);
    };
    add("drop", m_Drop);
    add("corrupt", m_Corrupt);
    add("split", m_Split);
    // Shows how many messages are still to be delayed, not the delay in ms.
    add("delay", m_Delay);
    add("garbage", m_Garbage);
    if (m_Ignore > 0) {
        char cmd[16];
        // %.2X prints the command as two uppercase hex digits, so command 0x30 armed once reads
        // "ignore 30 1".
        std::snprintf(cmd, sizeof(cmd), "ignore %.2X", m_IgnoreCmd);
        add(cmd, m_Ignore);
    }
    if (m_Cut > 0) {
        char cmd[16];
        std::snprintf(cmd, sizeof(cmd), "cut %.2X", m_CutCmd);
        add(cmd, m_Cut);
    }
    if (m_Sw > 0) {
        char sw[8];
        // A status word 0x6300 armed twice reads "sw 6300 2".
        std::snprintf(sw, sizeof(sw), "%.4X", m_SwValue);
        add((std::string("sw ") + sw).c_str(), m_Sw);
    }
    add("short", m_Short);
    add("pull", m_Pull);
    if (m_Silent)
        s += std::string(s.empty() ? "" : ", ") + "silent";
    // "none" when nothing is armed.
    return s.empty() ? "none" : s;
}

} // namespace emu
