#include "RdInfo.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "ByteBuffer.h"
#include "core/Convert.h"

namespace {

constexpr unsigned int kCodeMfi = 0x20498;
constexpr unsigned int kCodeLattice5 = 0x0802;
constexpr unsigned int kCodeNoVersion = 0xFFFF;
constexpr unsigned int kCodeQ7UsbMf = 0x0811;
// A reader that reports no version: its build date tells the firmware apart.
constexpr unsigned int kVersionNov2010 = 0x09630000;
constexpr unsigned int kVersionOther = 0x01000000;
// Keeps date arithmetic (year - 1900) and mktime far from integer overflow.
constexpr long kFieldLimit = 1000000000;

bool _IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void _SkipBlanks(char const*& p)
{
    while (*p && _IsBlank(*p))
        ++p;
}

/// A scanf-like signed decimal: optional sign, at least one digit, at most `width` characters
/// (0: no limit); the value saturates instead of overflowing.
bool _ReadInt(char const*& p, int width, long& value)
{
    char const* q = p;
    int used = 0;
    auto room = [&] { return width == 0 || used < width; };
    bool negative = false;
    if ((*q == '-' || *q == '+') && room()) {
        negative = *q == '-';
        ++q;
        ++used;
    }
    if (!std::isdigit(static_cast<unsigned char>(*q)) || !room())
        return false;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*q)) && room()) {
        v = v * 10 + (*q - '0');
        if (v > kFieldLimit)
            v = kFieldLimit;
        ++q;
        ++used;
    }
    value = negative ? -v : v;
    p = q;
    return true;
}

unsigned int _ReadHex(char const* p)
{
    unsigned long long v = 0;
    for (int d; (d = hex_to_int(*p)) >= 0; ++p) {
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu; // no real model code, so it must not wrap onto one
    }
    return static_cast<unsigned int>(v);
}

struct SBuildDate {
    char month[4] = {};
    long day = 0, year = 0, hour = 0, minute = 0, second = 0;
    int matched = 0;
};

/// Reads "%3s %d %4d %d:%d:%d" the way sscanf would, counting the fields that matched.
SBuildDate _ScanBuildDate(char const* p)
{
    SBuildDate d;
    _SkipBlanks(p);
    int n = 0;
    while (n < 3 && *p && !_IsBlank(*p))
        d.month[n++] = *p++;
    if (n == 0)
        return d;
    d.matched = 1;
    long* const fields[] = {&d.day, &d.year, &d.hour, &d.minute, &d.second};
    const int widths[] = {0, 4, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        if (i >= 3 && *p++ != ':')
            return d;
        _SkipBlanks(p);
        if (!_ReadInt(p, widths[i], *fields[i]))
            return d;
        ++d.matched;
    }
    return d;
}

int _MonthIndex(char const* name)
{
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    std::string lower(name);
    strlwr(lower.data());
    char const* at = std::strstr(kMonths, lower.c_str());
    return at ? static_cast<int>(at - kMonths) / 3 : -1;
}

} // namespace

bool Rd_CheckGetInfoResp(std::vector<unsigned char>& in)
{
    // The answer comes last: what precedes it is noise or the end of an earlier answer.
    if (in.size() > kRdInfoMaxInput)
        RemoveLeft(in, in.size() - kRdInfoMaxInput);
    int p = Pos(in, "Software version:", 0);
    if (p < 0)
        p = Pos(in, "Build", 0);
    return p >= 0 && Pos(in, static_cast<unsigned char>('\r'), static_cast<unsigned long>(p) + 5) >= 0;
}

ReaderModel RdModelCodeToModel(unsigned int code)
{
    switch (code) {
    case 0x0301:
        return RM_Q7_RD_ALL;
    case 0x0302:
        return RM_Q7_EHR;
    case 0x0303:
        return RM_Q7_BASE;
    case 0x0501:
        return RM_LATTICE3_RD_ALL;
    case 0x0802:
        return RM_LATTICE5;
    case 0x0811:
        return RM_Q7_USB_MF;
    case 0x0821:
        return RM_KP2400;
    case 0x0903:
        return RM_LATTICE3_NET;
    case 0x0F11:
        return RM_KP_Q7MF;
    case 0x20496:
        return RM_LATTICE6;
    case 0x20498:
        return RM_Q7_USB_MFI;
    case 0xFFFF:
        return RM_LATTICE5;
    default:
        return RM_NONE;
    }
}

bool Rd_ParseInfo(char const* text, ReaderModel& model, int& serial, unsigned int& version, long& buildTime)
{
    serial = -1;
    char const* p = std::strstr(text, "S/N:");
    if (!p)
        return false;
    p += 4;
    if (*p == ' ')
        ++p;
    long sn = 0;
    if (_ReadInt(p, 0, sn))
        serial = static_cast<int>(sn);

    char const* open = std::strchr(p, '[');
    char const* close = open ? std::strchr(open + 1, ']') : nullptr;
    if (!close)
        return false;
    unsigned int code = _ReadHex(open + 1);
    model = RdModelCodeToModel(code);
    if (code == kCodeQ7UsbMf && std::strstr(text, "MF-I")) {
        code = kCodeMfi;
        model = RM_Q7_USB_MFI;
    }

    version = 0;
    p = close;
    if (char const* v = std::strstr(close, "version:")) {
        v += 8;
        if (*v == ' ')
            ++v;
        char const* end = nullptr;
        uint32_t parsed = 0;
        if (TryStrToVersion(v, parsed, &end))
            version = parsed;
        if (end)
            p = end;
    }

    char const* build = std::strstr(p, "ild");
    // The date starts past "ild" and one more character; a text that ends sooner has no date.
    if (!build || build[3] == '\0')
        return true;
    char const* date = build + (build[4] == ' ' ? 5 : 4);
    const SBuildDate d = _ScanBuildDate(date);
    if (d.matched == 0)
        return true;

    const int month = _MonthIndex(d.month);
    // A date without a known month, a day and a year would be an invented one: keep the old value.
    if (month >= 0 && d.matched >= 3) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(d.year - 1900);
        tm.tm_mon = month;
        tm.tm_mday = static_cast<int>(d.day);
        tm.tm_hour = static_cast<int>(d.hour);
        tm.tm_min = static_cast<int>(d.minute);
        tm.tm_sec = static_cast<int>(d.second);
        tm.tm_isdst = -1;
        buildTime = static_cast<long>(std::mktime(&tm));
    }

    if (version == 0 && (code == kCodeLattice5 || code == kCodeNoVersion)) {
        const bool nov2010 = d.matched >= 3 && month == 10 && d.day == 16 && d.year == 2010;
        version = nov2010 ? kVersionNov2010 : kVersionOther;
    }
    return true;
}

EInfoAnswer Rd_TakeInfo(std::vector<unsigned char>& in, SReaderIdentity& identity)
{
    if (in.empty() || !Rd_CheckGetInfoResp(in))
        return EInfoAnswer::Incomplete;
    const std::string text(in.begin(), in.end());
    in.clear();
    // Read into a fresh record: what the parser leaves alone must not come from another reader.
    SReaderIdentity read;
    if (!Rd_ParseInfo(text.c_str(), read.model, read.serial, read.version, read.buildTime))
        return EInfoAnswer::Unreadable;
    identity = read;
    return EInfoAnswer::Read;
}
