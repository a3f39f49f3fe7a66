/*
 * Holds the preset formats as a compiled-in table of rows and turns it, on first use, into one
 * shared CPresetFormats. Each row gives a title, pattern, parameter text and description, with
 * flags saying whether the title and the description are msgids. get_formats builds the object
 * under a mutex; the constructor translates the flagged texts with the language active at that
 * moment and keeps the resulting pointers and lengths, so a later change of language does not
 * alter the built table. FindByTitle accepts either the translated or the untranslated title.
 */
#include "format/CPresetFormats.h"

#include <cstring>
#include <mutex>

#include "core/i18n.h"

// The single instance, reachable through the header's extern. get_formats creates it only while it
// is empty, so every call returns the same object; references returned earlier refer to the object
// this pointer owns.
std::unique_ptr<CPresetFormats> g_PresetFormats;

namespace {

// One row of the compiled-in table; every text is a string literal with static storage, so
// SPresetText can point at it without copying.
struct SPresetRow {
    const char* title;
    // When true, `title` is a msgid and goes through dgettext; when false it is shown exactly as
    // written.
    bool titleTranslatable;
    // Never translated: the constructor passes false for it.
    const char* pattern;
    // Like the pattern, passed to _Text with false and so kept as written.
    const char* params;
    const char* description;
    // Same rule as titleTranslatable, for the description; an empty description is never looked
    // up.
    bool descriptionTranslatable;
};

// Octal digits of the 8-byte value, least significant first, one per line.
constexpr const char* kSynelParams =
    "set(0,m01234567)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "set(0,get(0)/8)%8\r\n"
    "(get(0)/8)%8";

// Eighteen three-bit digits with parity bits mixed in, then their exclusive or as a check digit.
constexpr const char* kAngstremParams =
    "set(0, b4 >> 5) \r\n"
    "set(1, (((b4 >> 4) & 1) << 2) + ((cbit(1, b4 >> 4) & 1) << 1) + ((b4 >> 3) & 1)) \r\n"
    "set(2, b4 & 7) \r\n"
    "set(3, ((cbit(1, b4 & 0xF) & 1) << 2) + (b3 >> 6)) \r\n"
    "set(4, (((b3 >> 4) & 3) << 1) + (cbit(1, b3 >> 4) & 1)) \r\n"
    "set(5, (b3 >> 1) & 7) \r\n"
    "set(6, ((b3 & 1) << 2) + ((cbit(1, b3 & 0xF) & 1) << 1) + (b2 >> 7))\r\n"
    "set(7, (b2 >> 4) & 7)\r\n"
    "set(8, ((cbit(1, b2 >> 4) & 1) << 2) + ((b2 >> 2) & 3))\r\n"
    "set(9, ((b2 & 3) << 1) + (cbit(1, b2 & 0xF) & 1))\r\n"
    "set(10, b1 >> 5)\r\n"
    "set(11, (((b1 >> 4) & 1) << 2) + ((cbit(1, b1 >> 4) & 1) << 1) + ((b1 >> 3) & 1))\r\n"
    "set(12, b1 & 7)\r\n"
    "set(13, ((cbit(1, b1 & 0xF) & 1) << 2) + (b0 >> 6))\r\n"
    "set(14, (((b0 >> 4) & 3) << 1) + (cbit(1, b0 >> 4) & 1))\r\n"
    "set(15, (b0 >> 1) & 7)\r\n"
    "set(16, ((b0 & 1) << 2) + ((cbit(1, b0 & 0xF) & 1) << 1) + (((b4 >> 7) + ((b4 >> 3) & 1) + (b3 >> 7) + "
    "((b3 >> 3) & 1) + (b2 >> 7) + ((b2 >> 3) & 1) + (b1 >> 7) + ((b1 >> 3) & 1) + (b0 >> 7) + ((b0 >> 3) & 1)) "
    "& 1))\r\n"
    "set(17,  (((((b4 >> 6) & 1) + ((b4 >> 2) & 1) + ((b3 >> 6) & 1) + ((b3 >> 2) & 1) + ((b2 >> 6) & 1) + "
    "((b2 >> 2) & 1) + ((b1 >> 6) & 1) + ((b1 >> 2) & 1) + ((b0 >> 6) & 1) + ((b0 >> 2) & 1)) & 1) << 2) + "
    "(((((b4 >> 5) & 1) + ((b4 >> 1) & 1) + ((b3 >> 5) & 1) + ((b3 >> 1) & 1) + ((b2 >> 5) & 1) + "
    "((b2 >> 1) & 1) + ((b1 >> 5) & 1) + ((b1 & 1) & 1) + ((b0 >> 5) & 1) + ((b0 >> 1) & 1)) & 1) << 1) + "
    "((((b4 >> 4) & 1) + (b4 & 1) + ((b3 >> 4) & 1) + (b3 & 1) + ((b2 >> 4) & 1) + (b2 & 1) + "
    "((b1 >> 4) & 1) + (b1 & 1) + ((b0 >> 4) & 1) + (b0 & 1)) & 1))\r\n"
    "get(0) ^ get(1) ^ get(2) ^ get(3) ^ get(4) ^ get(5) ^ get(6) ^ get(7) ^ get(8) ^ get(9) ^ get(10) ^ "
    "get(11) ^ get(12) ^ get(13) ^ get(14) ^ get(15) ^ get(16) ^ get(17)";

// Short names for the two flags, so each row reads title, its flag, pattern, params, description,
// its flag, and fits on one line.
constexpr bool T = true;
constexpr bool F = false;

// Titles and descriptions marked T are msgids; N_ lets xgettext find them.
constexpr SPresetRow kPresetRows[CPresetFormats::kCount] = {
    {"777", F, "%u\\t%u\\t%u", "b3 b2 w01", "Ровалэнт", F},
    {"DALLAS", F, "%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", "b6 b5 b4 b3 b2 b1 b0 bX", "Touch Memory", F},
    {"Bastilo", F, "[%.2X%.2X](%.3u,%.5u)", "b4 b3 b2 w01", "", F},
    {"Bastilo Cloud, Bastilo Plus, Sigur", F, "%.3u,%.5u", "b2 w01", "", F},
    {N_("Varnholt security"), T, "%.2X0000%.2X%.2X%.2X%.2X01", "bX b3 b2 b1 b0", "", F},
    {N_("PERCo; Strazh; etc."), T, "%u\\k00F%u", "b2 w01", "", F},
    {"PW-500 EH", F, "%.2X000000%.6X01", "ds(1,1,b0^0xff,b1^0xff,b2^0xff,0,0,0) l012Z^0xffffff", "", F},
    {N_("PW-500 EH (with button code)"), T, "%.2X000000%.2X%.4X01",
     "ds(1,1,b0^0xff,b1^0xff,set(2, bh46^0xff),0,0,0) get(2) w01^0xffff", "", F},
    {N_("E`ra; ProxWay; WIN-PAK; Kronverk"), T, "%u", "l012Z", N_("E`LIKS; Kronverk; Nothern Computers; пр."), T},
    {"RusGuard", F, "%u", "lh012346ZZ", "", F},
    {"Synel  SY-760", F, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d", kSynelParams, "", F},
    {"Tag-IT", F, "%.2X\\t00\\t00\\t00\\t%.2X\\t%.2X\\t%.2X\\t01", "bY b2 b1 b0", "", F},
    {N_("WIN-PAK, OH mode for N-1000"), T, "%.3u%u", "b2 w01", "", F},
    {"WIN-PAK, Wiegand-34", F, "%u", "l0123", "Nothern Computers", F},
    {N_("WIN-PAK, Standard mode"), T, "%u", "w01", "", F},
    {"Q-7 USB", F, "%.3u\\t%.5u", "b2 w01", "", F},
    {"Q-7 USB 2", F, "%.3u\\x2C%.5u", "b2 w01", "", F},
    {"Q-7 USB (ТМ)", F, "%.2X%.2X%.2X%.2X%.2X00", "b0 b1 b2 b3 b4", "", F},
    {"Q-7 USB (HID)", F, "%.5u", "w01", "", F},
    {N_("Orion (Dallas), Orion-PRO"), T, "%.2X000000%.2X%.2X%.2X01", "bY b2 b1 b0", "Болид", F},
    {N_("Orion 7.5.2 (Wiegand)"), T, "%.2X00%.2X%.2X%.2X%.2X%.2X01", "bY b4 b3 b2 b1 b0", "Orion 7.5.2 (Wiegand)", F},
    {N_("Orion 7.5.2, Orion-PRO"), T, "%.2X00%.2X%.2X%.2X%.2X%.2X01", "ds(1, 1, b0, b1, b2, b3, b4, 0) b4 b3 b2 b1 b0",
     "Orion 7.5.2", F},
    {N_("Orion 7.6.3"), T, "%.2X00%.2X%.2X%.2X%.2X%.2X01", "bX b1 b2 b3 b4 b5", "", F},
    {N_("Orion Pro 1.20.3"), T, "%.2X00000000%.2X%.2X01", "ds(1, 1, b0, b1, 0, 0, 0, 0) b1 b0", "", F},
    {N_("Orion (23 bits)"), T, "%.2X000000%.6X01", "ds(7, (set(0, l012 >> 1) << 8) + 1) get(0)", "", F},
    {N_("Orion (30 bits)"), T, "%.2X0000%.8X01", "ds(7, (set(0, (l0123 & 0x7FFFFFFE) >> 1) << 8) + 1) get(0)", "", F},
    {N_("Angstrem (SRCh-125)"), T, ";750=%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d\\n", kAngstremParams, "", F},
    {N_("Grifonter; KODOS; SShS-ofis; Orion 7.5.1; ParsecNET; LEGOS"), T, "%.2X%.2X%.2X%.2X", "b3 b2 b1 b0",
     N_("Terna; SoyuzSpeczAvtomatika; SHS; Bolid; controllers NC-1000, NC-5000, Relvest; Kontur bezopasnosti"), T},
    {N_("Decimal (max UID8)"), T, "%u", "m01234567", N_("UID is no larger than 8 bytes"), T},
    {N_("Decimal (max UID8, min 10 digits, +Enter)"), T, "%.10u\\n", "m01234567",
     N_("UID is no larger than 8 bytes, at least 10 digits, final Enter"), T},
    {N_("Hexadecimal (max UID8)"), T, "%.*X", "bL*2 m01234567", N_("UID is no larger than 8 bytes"), T},
    {N_("KONTUR, STELLA"), T, "%.3u%u\\n", "b2 w01", "", F},
    {N_("Reksoft"), T, "%.3u%.5u", "b2 w01", "", F},
    {N_("Rubezh-08, Sigma-IS"), T, "%.2u\\t%u", "b2 w01", N_("Series, a tab, then the number"), T},
    {N_("Rubezh-08 7UID"), T, "%u", "(w01 << 8) + 0x88", "", F},
    {N_("E`ra (il-100)"), T, "%u", "m4567", N_("Bytes 4 to 7 of the identifier as one decimal number"), T},
    {N_("Sem` pechatej (TSS)"), T, "%.12X", "w2(26,1,b0,b1,b2)", "", F},
    {N_("Sem` pechatej (TSS) (with button code)"), T, "%.12X", "w2(26,1,b0,b1,bh46)", "", F},
    {N_("Stork (Dallas)"), T, "01%.4X%.4X%.4X%.2X", "w10 w32 w54 bX", "Touch Memory", F},
    {N_("ShE`LT-ADEMANT"), T, "%.4X6C001A", "rbit(2,w01)", "", F},
    {N_("Shelni"), T, "%.8X1A\\n", "rbit(4, l432Z)", "", F},
    {N_("Shelni (with button code)"), T, "%.8X1A\\n", "rbit(4, lh895746ZZ)", "", F},
    {N_("She`lt"), T, "%.2X%.2X%.2X%.2X22", "b0 b1 b2 b3", "режим Wiegand-34, Шэлни", F},
    {N_("E`VS SK-24"), T, "0000000000%.2X%.2X%.2X", "b2 b1 b0", "", F},
    {"Reader Mifare", F, "%.10u", "(l012 << 8) + 0x88", "", F},
    {"BARS (HID)", F, "%.16o", "w(26, 1, b0, b1, b2) & 0xDFFFFFFFFF", "", F},
    {"BARS (Mifare)", F, "%.2X%.2X%.2X%.2X%.2X%.2X%.2X\\n", "b3 b4 b5 b6 b0 b1 b2", "", F},
    {"Em-Marine 10 xor", F, "%u", "l012Z ^ 0xFFFFFF", "", F},
    {"Em-Marine 16 xor", F, "%.6X", "l012Z ^ 0xFFFFFF", "", F},
    {"Lattice TemicID", F, "000000%.6X", "lh4EFCDA", "", F},
    {N_("BAS IP (hexadecimal)"), T, "%.2X-%.2X-%.2X", "b1 b2 b3", "", F},
    {N_("BAS IP (decimal)"), T, "%u", "l321", "", F},
    {N_("Orion-PRO (UID6)"), T, "%.2X%.2X%.2X%.2X%.2X%.2X%.2X01", "bX b5 b4 b3 b2 b1 b0", "", F},
    {N_("8 bytes in HEX"), T, "%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X", "b7 b6 b5 b4 b3 b2 b1 b0", "", F},
    {"Kantech", F, "%.2x:%.5u", "b2 w01", "", F},
    {N_("Reverse 8000"), T, "%u",
     "(set(0, rbit(3, l012)) & 0xF) | ((get(0) >> 16) << 4) | (((get(0) >> 4) & 0xfff) << 12)", "", F},
    {N_("Itrium"), T, "%u",
     "(l012 << 39) | (((cbit(2, l012 & 0xFFF) + 1) & 1) << 38) | ((cbit(2, l012 >> 12) & 1) << 63)", "", F},
    {N_("E`ra, Wiegand-34"), T, "%u", "l3210", "", F},
};

// Turns one row text into an SPresetText, translating it when asked and measuring it with strlen
// once, so later views need no scan.
SPresetText _Text(const char* text, bool translatable)
{
    // An empty msgid would fetch the catalogue header, so empty texts are never translated.
    const char* shown = translatable && *text != '\0' ? _(text) : text;
    // The length is that of the shown text, which differs from the msgid's when a translation was
    // found.
    return {std::strlen(shown), shown};
}

// Guards only the creation in get_formats; reading the built table takes no lock.
std::mutex s_CreateMutex;

} // namespace

// Runs once per created instance, inside get_formats' lock, so titles follow the language set
// before the first get_formats call.
CPresetFormats::CPresetFormats()
{
    // kPresetRows is declared with kCount elements, so index i is in range for both arrays.
    for (std::size_t i = 0; i < kCount; ++i) {
        const SPresetRow& row = kPresetRows[i];
        // Patterns and parameter texts are passed with false: they are data for the format code,
        // not words to translate.
        m_Formats[i] = {_Text(row.title, row.titleTranslatable), _Text(row.pattern, false), _Text(row.params, false),
                        _Text(row.description, row.descriptionTranslatable)};
    }
}

// Returns a reference, not a copy; it stays valid as long as g_PresetFormats keeps owning the same
// object.
CPresetFormats& CPresetFormats::get_formats()
{
    // Two threads calling this first at the same time would otherwise each see an empty pointer
    // and build a table; the lock lets only one build it.
    const std::lock_guard lock(s_CreateMutex);
    if (!g_PresetFormats)
        g_PresetFormats.reset(new CPresetFormats());
    return *g_PresetFormats;
}

// A linear scan over the kCount rows, returning the first row that matches.
int CPresetFormats::FindByTitle(std::string_view title) const
{
    for (std::size_t i = 0; i < kCount; ++i)
        if (m_Formats[i].title.view() == title || title == kPresetRows[i].title)
            return static_cast<int>(i);
    return -1;
}
