/*
 * Builds the text a network converter sends back for a discovery probe, and applies the operator
 * commands that change that text. Answer writes the model, firmware and serial, then each line's
 * port and connection, then the lock state. Execute stores the operator's overrides: held lines,
 * lock value, silence and a custom answer. Answer reads these on every call. The caller passes the
 * ports and connected hosts to both methods each time, so the object keeps only the overrides.
 * Execute turns each std::invalid_argument into an "error: ..." reply.
 */
#include "CEmuConverter.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "EmuTokens.h"

namespace emu {

const char* const kEmuConverterModels[] = {
    "N640IP-ALL", "N640IP-VCP", "N640IP-WEB",  "N640-WEB",    "T4V-WEB",     "L_II_WF",     "L_VI_WF",
    "T4V-WEB_BT", "T4V_WF",     "L_II_EH_WEB", "L_VI_EH_WEB", "T4VWEB_MINI", "L_VI_NFC_WF",
};
// The count comes from the array's size, so adding a name to the list updates it.
const std::size_t kEmuConverterModelCount = sizeof(kEmuConverterModels) / sizeof(kEmuConverterModels[0]);

namespace {

// Reported as a line's connection when the line has no port, or when nobody holds it or is
// connected to it.
constexpr const char* kNobody = "0.0.0.0";

void CheckField(const std::string& what, const std::string& text)
{
    // Answer joins words with blanks and splits the model from the firmware with "-SW:". A blank
    // or that marker in either field would make the answer ambiguous, so both are refused. An
    // empty field is refused too.
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos || text.find("-SW:") != std::string::npos)
        throw std::invalid_argument("the converter's " + what + " must be one word without \"-SW:\": \"" + text + "\"");
}

std::size_t LineIndex(const std::string& text, const std::array<uint16_t, CEmuConverter::kLines>& ports)
{
    // Lines are numbered from 1: "2" gives index 1. A line whose port is 0 does not exist and is
    // refused.
    const std::optional<unsigned long> n = ParseEmuNumber(text, CEmuConverter::kLines);
    if (!n || *n == 0)
        throw std::invalid_argument("lines are numbered 1 and 2: " + text);
    if (ports[*n - 1] == 0)
        throw std::invalid_argument("the converter has no line " + text);
    return *n - 1;
}

// `n` counts the command word too, so "hold" with n = 3 reports that it takes 2 values.
void Words(const std::vector<std::string>& words, std::size_t n)
{
    if (words.size() != n)
        throw std::invalid_argument("\"" + words[0] + "\" takes " + std::to_string(n - 1) + " value(s)");
}

} // namespace

CEmuConverter::CEmuConverter(const SEmuConverterConfig& config) : m_Config(config)
{
    CheckField("model", config.model);
    CheckField("firmware", config.firmware);
}

bool CEmuConverter::IsProbe(const uint8_t* data, std::size_t len)
{
    // sizeof counts the array's terminating NUL, so a probe sent without the NUL is not matched.
    return len == sizeof(kProbe) && std::memcmp(data, kProbe, sizeof(kProbe)) == 0;
}

std::optional<std::string> CEmuConverter::Answer(const std::array<uint16_t, kLines>& ports,
                                                 const std::array<std::string, kLines>& connected) const
{
    // Silence wins over a custom answer. A custom answer is sent as it is, whatever the ports and
    // holds are.
    if (m_Silent)
        return std::nullopt;
    if (m_CustomAnswer)
        return m_CustomAnswer;
    std::string s = m_Config.model + "-SW:" + m_Config.firmware + " SN" + std::to_string(m_Config.serial);
    for (std::size_t i = 0; i < kLines; ++i) {
        const std::string n = std::to_string(i + 1);
        // A held mark overrides the real connection, even when nobody is connected.
        const std::string& holder = !m_HeldBy[i].empty() ? m_HeldBy[i] : connected[i];
        // A line with port 0 reports kNobody even when it is marked held.
        s += " L" + n + "_Port:" + std::to_string(ports[i]) + " L" + n + "_Conn:" +
             (ports[i] != 0 && !holder.empty() ? holder : std::string(kNobody));
    }
    return s + " Lock:" + std::to_string(m_Lock);
}

bool CEmuConverter::IsCommand(const std::string& word)
{
    return word == "hold" || word == "release" || word == "lock" || word == "silent" || word == "answer" ||
           word == "status";
}

std::string CEmuConverter::Execute(const std::vector<std::string>& words, const std::array<uint16_t, kLines>& ports,
                                   const std::array<std::string, kLines>& connected)
{
    try {
        const std::string& cmd = words.at(0);
        if (cmd == "hold") {
            Words(words, 3);
            const std::size_t line = LineIndex(words[1], ports);
            in_addr a{};
            // Only dotted IPv4 text passes. The text is stored exactly as given.
            if (::inet_pton(AF_INET, words[2].c_str(), &a) != 1)
                throw std::invalid_argument("a line is held by an IPv4 address, not " + words[2]);
            m_HeldBy[line] = words[2];
        } else if (cmd == "release") {
            Words(words, 2);
            m_HeldBy[LineIndex(words[1], ports)].clear();
        } else if (cmd == "lock") {
            Words(words, 2);
            const std::optional<unsigned long> v = ParseEmuNumber(words[1], INT_MAX);
            if (!v)
                throw std::invalid_argument("the lock state is a number: " + words[1]);
            m_Lock = static_cast<int>(*v);
        } else if (cmd == "silent") {
            if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
                throw std::invalid_argument("\"silent\" takes on or off");
            // Any word other than on or off is refused rather than read as off.
            m_Silent = words[1] == "on";
        } else if (cmd == "answer") {
            Words(words, 2);
            // "normal" is reserved: it brings back the built answer, so it cannot itself be set as
            // a custom answer.
            if (words[1] == "normal")
                m_CustomAnswer.reset();
            else
                m_CustomAnswer = words[1];
        } else if (cmd == "status") {
            // Reports what a probe would get right now: empty quotes while silent.
            const std::optional<std::string> a = Answer(ports, connected);
            return std::string("ok silent=") + (m_Silent ? "on" : "off") + " answer=\"" + (a ? *a : "") + "\"";
        } else {
            throw std::invalid_argument("unknown command \"" + cmd + "\" (see --help)");
        }
        return "ok";
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace emu
