// The operator's commands of CReaderEmu: cards, key memory, line rate and faults.
#include <stdexcept>

#include "CReaderEmu.h"
#include "EmuCardFile.h"
#include "EmuTokens.h"

namespace emu {

namespace {

// Accepts exactly one value, "on" or "off". A missing value, extra words or any other word throws,
// and Execute turns that into an "error: ..." reply. words[0] always exists because Execute never
// passes an empty list.
bool OnOff(const std::vector<std::string>& words)
{
    if (words.size() == 2 && words[1] == "on")
        return true;
    if (words.size() == 2 && words[1] == "off")
        return false;
    throw std::invalid_argument("\"" + words[0] + "\" takes on or off");
}

// The upper bound also appears in the error text, so "baud 5000000" reports "expected a number up
// to 4000000: 5000000".
unsigned Number(const std::string& text, unsigned max)
{
    const std::optional<unsigned long> v = ParseEmuNumber(text, max);
    if (!v)
        throw std::invalid_argument("expected a number up to " + std::to_string(max) + ": " + text);
    return static_cast<unsigned>(*v);
}

// n counts the command word as well, so the message names n - 1 values. "place" with n = 3 takes
// two values.
void Words(const std::vector<std::string>& words, std::size_t n)
{
    if (words.size() != n)
        throw std::invalid_argument("\"" + words[0] + "\" takes " + std::to_string(n - 1) + " value(s)");
}

} // namespace

// Only std::invalid_argument and std::out_of_range become "error: ..." replies; any other
// exception reaches the caller. A blank line, or one that splits into no words, replies "ok"
// without doing anything.
std::string CReaderEmu::Execute(const std::string& line, Clock::time_point now)
{
    try {
        const std::vector<std::string> words = SplitEmuCommand(line);
        if (words.empty())
            return "ok";
        return _Command(words, now);
    } catch (const std::invalid_argument& e) {
        return std::string("error: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("error: ") + e.what();
    }
}

// Built-in commands are matched first and the fault table last. A fault whose name equals a
// built-in command is therefore never reached, and every command except "status" replies a bare
// "ok".
std::string CReaderEmu::_Command(const std::vector<std::string>& words, Clock::time_point now)
{
    const std::string& cmd = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (cmd == "place") {
        Words(words, 3);
        _PlaceCard(MakeEmuCard(words[1], ParseUid(words[2])), now);
    } else if (cmd == "card") {
        Words(words, 2);
        _PlaceCard(LoadEmuCardFile(words[1]), now);
    } else if (cmd == "remove") {
        Words(words, 1);
        _RemoveCard(now);
    } else if (cmd == "set") {
        if (words.size() < 2)
            throw std::invalid_argument("\"set\" needs a card property");
        // "set" edits the card already on the reader in place. With no card there is nothing to
        // edit, so the command fails instead of making one.
        if (!m_Card)
            throw std::invalid_argument("there is no card on the reader");
        SetEmuCardProperty(*m_Card, words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    } else if (cmd == "slot" || cmd == "aesslot") {
        Words(words, 3);
        // "slot" and "aesslot" share one slot range, 0 to CEmuMifare::kKeySlots - 1.
        const int slot = static_cast<int>(Number(words[1], CEmuMifare::kKeySlots - 1));
        if (cmd == "slot") {
            // "none" clears the slot. Otherwise the key takes at most 12 hex digits, the 48 bits
            // of a Classic key.
            const std::optional<uint64_t> key =
                words[2] == "none" ? std::nullopt : std::optional<uint64_t>(ParseHexNumber(words[2], 12));
            // A PC/SC reader's key numbers are its key memory.
            if (m_Model.protocol == EmuProtocol::Pcsc)
                m_Apdu.SetKey(slot, key);
            else
                m_Mifare.SetClassicSlot(slot, key);
        } else if (words[2] == "none") {
            m_Mifare.SetAesSlot(slot, std::nullopt);
        } else {
            const std::vector<uint8_t> bytes = ParseHexBytes(words[2]);
            // "none" was handled above; ParseHexBytes would return no bytes for it, which would
            // fail this size check.
            if (bytes.size() != 16)
                throw std::invalid_argument("an AES key has 16 bytes");
            AesKey key;
            std::copy(bytes.begin(), bytes.end(), key.begin());
            m_Mifare.SetAesSlot(slot, key);
        }
    } else if (cmd == "iso") {
        // OnOff checks the word count itself, so no Words call is needed here.
        m_Mifare.SetIsoOffered(OnOff(words));
    } else if (cmd == "baud") {
        Words(words, 2);
        // Number accepts 0, so zero is refused separately. Only the current rate m_Rate changes.
        const unsigned rate = Number(words[1], 4000000);
        if (rate == 0)
            throw std::invalid_argument("the line rate cannot be 0");
        m_Rate = rate;
    } else if (cmd == "speedcheck") {
        m_SpeedCheck = OnOff(words);
    } else if (cmd == "hangup") {
        Words(words, 1);
        m_Hangup = true;
    } else if (cmd == "status") {
        return "ok " + _Status();
    } else if (cmd == "quit") {
        m_Quit = true;
    } else if (CEmuFaults::IsPcscFault(cmd) && m_Model.protocol != EmuProtocol::Pcsc) {
        throw std::invalid_argument("\"" + cmd + "\" is a fault of the card behind a PC/SC reader (--vpcd)");
    } else if (!m_Faults.Set(cmd, args)) {
        throw std::invalid_argument("unknown command \"" + cmd + "\" (see --help)");
    }
    return "ok";
}

std::string CReaderEmu::_Status() const
{
    // Builds one line, for example model="…" mode=binary rate=9600 card=none faults=…. A kp24
    // model shows "kp24" whatever m_Binary holds.
    std::string s = "model=\"" + std::string(kRdModelNames[m_Model.model]) + "\" mode=";
    // A card behind vpcd has no line, so no rate either.
    if (m_Model.protocol == EmuProtocol::Pcsc)
        s += "pcsc";
    else
        s += std::string(m_Model.protocol == EmuProtocol::Kp24 ? "kp24" : m_Binary ? "binary" : "text") +
             " rate=" + std::to_string(m_Rate);
    s += " card=";
    // A card shows as its quoted type name followed by its formatted identifier.
    s += m_Card ? "\"" + EmuCardTypeName(*m_Card) + "\" " + CardUidToStr(m_Card->uid) : "none";
    return s + " faults=" + m_Faults.Describe();
}

} // namespace emu
