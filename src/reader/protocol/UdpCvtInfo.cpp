#include "UdpCvtInfo.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Convert.h"

namespace {

struct SModelName {
    const char* name;
    ConverterModel model;
};

const SModelName kConverterModelNames[] = {
    {"N640IP-ALL", CM_N640IP},      {"N640IP-VCP", CM_N640IP},        {"N640IP-WEB", CM_N640IP},
    {"N640-WEB", CM_N640_WEB},      {"T4V-WEB", CM_T4V_WEB},          {"L_II_WF", CM_L_II_WF},
    {"L_VI_WF", CM_L_VI_WF},        {"T4V-WEB_BT", CM_T4V_WEB_BT},    {"T4V_WF", CM_T4V_WF},
    {"L_II_EH_WEB", CM_L_II_EH_WEB}, {"L_VI_EH_WEB", CM_L_VI_EH_WEB}, {"T4VWEB_MINI", CM_T4VWEB_MINI},
    {"L_VI_NFC_WF", CM_L_VI_NFC_WF},
};

// Converters end their answer with a line end on some firmware; any white space ends a field.
bool _EndsField(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* _FieldEnd(const char* p)
{
    while (*p && !_EndsField(*p))
        ++p;
    return p;
}

int _ClampToInt(long v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

/// All of `text` as a decimal TCP port; 0 (no line) for anything else, so that a garbled port never
/// names some other port of the converter.
uint16_t _Port(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    unsigned long v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return 0;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0;
}

/// An optionally signed decimal that is all of `text` (a token, so without blanks); false leaves
/// `value` alone.
bool _Int(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0')
        return false;
    value = _ClampToInt(v);
    return true;
}

/// The address a converter reports is shown to the user; bytes that are not UTF-8 must not reach
/// the widgets.
Glib::ustring _Text(const std::string& text)
{
    Glib::ustring s(text);
    return s.validate() ? s : s.make_valid();
}

} // namespace

ConverterModel ConverterModelByName(const char* name, std::size_t length)
{
    for (const SModelName& m : kConverterModelNames)
        if (std::strlen(m.name) == length && std::memcmp(m.name, name, length) == 0)
            return m.model;
    return CM_NONE;
}

bool ParseUdpCvtInfo(const char* text, ConverterModel& model, int& serial, unsigned int& version, uint16_t& port1,
                     uint16_t& port2, Glib::ustring& conn1, Glib::ustring& conn2, int& lock)
{
    model = CM_NONE;
    serial = -1;
    version = 0;
    port1 = port2 = 0;
    conn1.clear();
    conn2.clear();
    lock = -1;

    const char* sw = std::strstr(text, "-SW:");
    if (!sw)
        return false;
    model = ConverterModelByName(text, static_cast<std::size_t>(sw - text));

    const char* p = sw + 4;
    const char* versionEnd = _FieldEnd(p);
    uint32_t v = 0;
    if (TryStrToVersion(std::string(p, versionEnd).c_str(), v))
        version = v;

    const char* sn = std::strstr(versionEnd, "SN");
    if (!sn)
        return false;
    p = sn + 2;
    const char* serialEnd = _FieldEnd(p);
    serial = _ClampToInt(std::strtol(std::string(p, serialEnd).c_str(), nullptr, 10));

    p = serialEnd;
    while (*p) {
        if (_EndsField(*p)) {
            ++p;
            continue;
        }
        const char* end = _FieldEnd(p);
        const std::string token(p, end);
        p = end;
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = token.substr(0, colon);
        const std::string value = token.substr(colon + 1);
        if (key == "L1_Port")
            port1 = _Port(value);
        else if (key == "L2_Port")
            port2 = _Port(value);
        else if (key == "L1_Conn")
            conn1 = _Text(value);
        else if (key == "L2_Conn")
            conn2 = _Text(value);
        else if (key == "Lock")
            _Int(value, lock);
    }
    return true;
}
