/*
 * Builds what a text-mode reader writes: the info answer, one card line per card type, and the
 * answers to "t57" commands for T5557 tags. It also unescapes configured texts. Small helpers
 * format hex bytes, the series-and-number tail of 433 MHz codes, and the Mifare line with its
 * reordered identifier. Nothing is kept between calls; each function works only from its
 * arguments.
 */
#include "EmuText.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "core/Convert.h"

namespace emu {

namespace {

// These block numbers read the two halves of the tag's 8-byte identifier instead of its data
// memory: 0x81 gives identifier bytes 0 to 3, and 0x82 gives bytes 4 to 7.
constexpr uint8_t kT57IdLow = 0x81;
constexpr uint8_t kT57IdHigh = 0x82;
// Data blocks 0 to 7 of four bytes each, read from card->memory.
constexpr unsigned kT57DataBlocks = 8;

std::string Hex(const uint8_t* bytes, std::size_t n)
{
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%.2X", bytes[i]);
        s += buf;
    }
    return s;
}

std::string SeriesNumber(const CardUID& uid)
{
    char buf[16];
    // The third identifier byte is the series and the first two, little-endian, are the number:
    // bytes 01 02 03 give " 003,00513".
    std::snprintf(buf, sizeof(buf), " %.3u,%.5u", uid.bytes[2], static_cast<unsigned>(uid.bytes[0] | uid.bytes[1] << 8));
    return buf;
}

const char* MifareCode(CardType type)
{
    switch (type) {
    case CT_MF_ULTRALIGHT: return "UL";
    case CT_MF_CLASSIC_1K: return "1K";
    case CT_MF_CLASSIC_4K: return "4K";
    case CT_MF_DESFIRE: return "DF";
    case CT_MF_PROX: return "PX";
    default: return nullptr;
    }
}

std::string MifareLine(const SEmuCard& card)
{
    // The reader writes the last four identifier bytes first, then the rest.
    const int n = card.uid.length;
    std::vector<uint8_t> b(static_cast<std::size_t>(n));
    // For a 7-byte identifier B0..B6, the first loop puts B0..B2 at b[2], b[1], b[0] and the
    // second puts B3..B6 at b[6]..b[3]. Printing b from the top down then gives B3 B4 B5 B6 B2 B1
    // B0. A 4-byte identifier skips the first loop and prints in order.
    for (int i = 0; i <= n - 5; ++i)
        b[static_cast<std::size_t>(n - 5 - i)] = card.uid.bytes[i];
    for (int j = 0; j < 4; ++j)
        b[static_cast<std::size_t>(n - 1 - j)] = card.uid.bytes[n - 4 + j];
    std::string hex;
    for (int i = n - 1; i >= 0; --i)
        hex += Hex(&b[static_cast<std::size_t>(i)], 1);
    std::string line = "Mifare[" + hex + "]";
    // Types without a two-letter code get their ATQA and SAK instead, as in " (0044,20)".
    if (const char* code = MifareCode(card.type)) {
        line += std::string(" ") + code;
    } else {
        char buf[24];
        std::snprintf(buf, sizeof(buf), " (%.4X,%.2X)", card.atqa, card.sak);
        line += buf;
    }
    return line;
}

bool ParseT57Tokens(const std::string& line, std::vector<unsigned>& values)
{
    // Skips the three characters of "t57". Every token after them must be exactly two hex digits,
    // or the whole line is bad syntax.
    std::istringstream in(line.substr(3));
    std::string tok;
    while (in >> tok) {
        if (tok.size() != 2 || hex_to_int(tok[0]) < 0 || hex_to_int(tok[1]) < 0)
            return false;
        values.push_back(static_cast<unsigned>(hex_to_int(tok[0]) << 4 | hex_to_int(tok[1])));
    }
    // An empty token list counts as bad syntax, so v[0] always exists in T57_Answer.
    return !values.empty();
}

} // namespace

std::string Ascii_InfoAnswer(const SEmuModel& model, int serial, const std::string& version, const std::string& build)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%.4X", model.code);
    // Serial 1234 with code 0x0301 gives "S/N: 1234 [0301]" under the name line.
    std::string s = std::string(model.infoName) + "\r\nS/N: " + std::to_string(serial) + " [" + code + "]\r\n";
    if (model.reportsVersion)
        s += "Software version: " + version + "\r\n";
    s += "Build " + build + "\r\n";
    return s;
}

std::string Ascii_CardLine(const SEmuCard& card)
{
    const CardUID& uid = card.uid;
    std::string line;
    switch (card.type) {
    case CT_EM_MARINE: line = "Em-Marine" + EmMarineUidToStr(uid); break;
    case CT_TEMIC:
        // A T5557 programmed as an Em-Marine tag is read as one; a bare one only through "t57".
        if (card.em.length == 0)
            return {};
        line = "Em-Marine" + EmMarineUidToStr(card.em);
        break;
    case CT_HID: line = "HID[" + Hex(uid.bytes, 6) + "]"; break;
    case CT_ICODE: line = "iCode[" + CardUidToStr(uid) + "]"; break;
    case CT_DALLAS: line = "DALLAS[" + CardUidToStr(uid) + "]"; break;
    // Cod433 prints the fourth identifier byte in brackets, and Came433 prints the third; both add
    // the series and number after it.
    case CT_COD433: line = "Cod433[" + Hex(&uid.bytes[3], 1) + "]" + SeriesNumber(uid); break;
    case CT_COD433_FIX: line = "Cod433 Fix[" + Hex(&uid.bytes[3], 1) + "]" + SeriesNumber(uid); break;
    case CT_CAME: line = "Came433[" + Hex(&uid.bytes[2], 1) + "]" + SeriesNumber(uid); break;
    default: line = MifareLine(card); break;
    }
    return line + "\r\n";
}

std::string Ascii_Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x' && i + 2 < text.size() && hex_to_int(text[i + 1]) >= 0 && hex_to_int(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_to_int(text[i + 1]) << 4 | hex_to_int(text[i + 2]));
            i += 2;
        } else {
            // Any other escaped character stands for itself, so "\\" gives one backslash.
            out += c;
        }
    }
    return out;
}

std::string T57_Answer(const std::string& line, const SEmuCard* card)
{
    std::vector<unsigned> v;
    if (!ParseT57Tokens(line, v))
        return "err syntax";
    const unsigned op = v[0];
    // "t57 00" with nothing after it is a ping, answered "ok".
    if (op == 0x00 && v.size() == 1)
        return "ok";
    unsigned block, a, b;
    bool withPassword = false;
    uint32_t password = 0;
    // Op 05 takes the block and the two read parameters. Op 06 takes the block, four password
    // bytes least significant first, and then the parameters.
    if (op == 0x05 && v.size() == 4) {
        block = v[1], a = v[2], b = v[3];
    } else if (op == 0x06 && v.size() == 8) {
        block = v[1], a = v[6], b = v[7];
        withPassword = true;
        password = v[2] | v[3] << 8 | v[4] << 16 | static_cast<uint32_t>(v[5]) << 24;
    } else {
        return "err syntax";
    }
    // Only data blocks 0 to 7 and the two identifier blocks pass.
    if (block != kT57IdLow && block != kT57IdHigh && block >= kT57DataBlocks)
        return "err syntax";
    // A transponder stays silent at the wrong read parameters, and a protected one also
    // when its data blocks are read without its password.
    if (!card || card->type != CT_TEMIC || a != card->paramA || b != card->paramB)
        return "err no t5";
    // The identifier halves answer without a password, even on a protected tag.
    if (block == kT57IdLow)
        return Hex(card->uid.bytes, 4);
    if (block == kT57IdHigh)
        return Hex(card->uid.bytes + 4, 4);
    if (card->hasPassword && (!withPassword || password != card->password))
        return "err no t5";
    // Block 3, for example, reads memory bytes 12 to 15.
    return Hex(card->memory.data() + block * 4, 4);
}

} // namespace emu
