/*
 * Turns a request into a one-line text for logs. Each kind has its own prefix, bytes become
 * space-separated hex, and text is quoted with escapes. Vpcd controls are named through
 * Vpcd_ControlName.
 */
#include "SEmuRequest.h"

#include <cstdio>

#include "EmuVpcd.h"

namespace emu {

namespace {

std::string HexList(const std::vector<uint8_t>& data)
{
    std::string s;
    // Room for a blank, two hex digits and the terminator.
    char buf[4];
    for (uint8_t b : data) {
        // Only bytes after the first get a leading blank, so 01 02 03 becomes "01 02 03".
        std::snprintf(buf, sizeof(buf), s.empty() ? "%.2X" : " %.2X", b);
        s += buf;
    }
    return s;
}

std::string Quoted(const std::string& text)
{
    std::string s = "\"";
    char buf[8];
    // Characters are read as unsigned so that bytes from 0x7F up are caught by the comparison
    // below and printed as \xHH.
    for (unsigned char c : text) {
        // Backslash and quote get escaped so that the quoted text ends only at its closing quote.
        if (c == '\\' || c == '"') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof(buf), "\\x%.2X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

} // namespace

std::string SEmuRequest::Describe() const
{
    char head[40];
    switch (kind) {
    case Kind::Text: return "text " + Quoted(text);
    case Kind::Mifare:
        std::snprintf(head, sizeof(head), "mif seq=%.2X cmd=%.2X data=", seq, cmd);
        return head + HexList(data);
    case Kind::Kp24:
        std::snprintf(head, sizeof(head), "kp24 cmd=%.2X data=", cmd);
        return head + HexList(data);
    case Kind::Telnet: return "telnet SET-BAUDRATE " + std::to_string(value);
    // The control byte is kept in cmd.
    case Kind::Vpcd: return "vpcd " + Vpcd_ControlName(cmd);
    case Kind::Apdu: return "apdu " + HexList(data);
    // Note leaves the switch and falls to the line below.
    case Kind::Note: break;
    }
    return "note " + text;
}

} // namespace emu
