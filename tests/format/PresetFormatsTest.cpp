/*
 * Tests the built-in preset table. get_formats returns one shared object, the same one that
 * g_PresetFormats holds. The tests check the row count, the order of the rows, FindByTitle lookup
 * and the stored text lengths. They check that multi-line parameters use CRLF between lines, and
 * that the presets give hand-worked keys for the Em-Marine identifier.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZTestData.h"
#include "format/CPresetFormats.h"
#include "format/FormatKey.h"

namespace {

// Splits only on "\r\n", so a bare "\n" stays inside a line; empty text yields one empty line, and
// a trailing CRLF yields an empty last line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // When no separator is left, end is npos and end - start exceeds the text, so substr takes
        // the rest.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 2;
    }
}

TEST(PresetFormatsTest, TableHasItsRowsInOrder)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    // Every call returns the same table object, and it is the one g_PresetFormats owns.
    EXPECT_EQ(&presets, g_PresetFormats.get());
    EXPECT_EQ(&presets, &CPresetFormats::get_formats());
    ASSERT_EQ(presets.size(), 58u);
    const struct {
        std::size_t index;
        const char* title;
    } kTitles[] = {
        {0, "777"}, {1, "DALLAS"}, {4, "Varnholt security"}, {10, "Synel  SY-760"}, {17, "Q-7 USB (ТМ)"},
        {26, "Angstrem (SRCh-125)"}, {30, "Hexadecimal (max UID8)"}, {44, "Reader Mifare"},
        {56, "Itrium"}, {57, "E`ra, Wiegand-34"},
    };
    for (const auto& t : kTitles) {
        SCOPED_TRACE(t.index);
        EXPECT_EQ(presets[t.index].title.view(), t.title);
        EXPECT_EQ(presets.FindByTitle(t.title), static_cast<int>(t.index));
    }
    // FindByTitle gives the row index, or -1 when no title matches exactly.
    EXPECT_EQ(presets.FindByTitle("no such format"), -1);
    for (const SPresetFormat& row : presets) {
        SCOPED_TRACE(row.title.str());
        for (const SPresetText* text : {&row.title, &row.pattern, &row.params, &row.description})
            EXPECT_EQ(text->str().size(), text->length);
        EXPECT_FALSE(row.title.view().empty());
        EXPECT_FALSE(row.pattern.view().empty());
    }
    EXPECT_EQ(presets[0].description.view(), "Ровалэнт");
    // A description may be empty, but no title or pattern may be.
    EXPECT_EQ(presets[2].description.length, 0u);
}

TEST(PresetFormatsTest, MultiLineRowsSeparateLinesWithCrLf)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    const std::vector<std::string> synel = SplitLines(presets[10].params.str());
    // Each Synel line yields one value below 8 from register 0, divided by 8 at every step, giving
    // 14 values for the 14 digits of its key in kPresetKeys.
    ASSERT_EQ(synel.size(), 14u);
    EXPECT_EQ(synel.front(), "set(0,m01234567)%8");
    for (std::size_t i = 1; i < 13; ++i)
        EXPECT_EQ(synel[i], "set(0,get(0)/8)%8");
    EXPECT_EQ(synel.back(), "(get(0)/8)%8");

    const std::vector<std::string> angstrem = SplitLines(presets[26].params.str());
    ASSERT_EQ(angstrem.size(), 19u);
    for (std::size_t i = 0; i < angstrem.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(angstrem[i].find('\n'), std::string::npos);
        // Blanks at the ends of lines are part of the stored text, so the table must keep them
        // exactly.
        EXPECT_EQ(!angstrem[i].empty() && angstrem[i].back() == ' ', i < 6) << "only lines 1 to 6 end with a blank";
    }
    EXPECT_EQ(angstrem[0], "set(0, b4 >> 5) ");
    EXPECT_EQ(angstrem[18].substr(0, 16), "get(0) ^ get(1) ");
}

TEST(PresetFormatsTest, EveryPresetFormatsTheEmMarineCard)
{
    const CardUID uid = MakeUid(kEmMarineX);
    for (const SPresetFormat& row : CPresetFormats::get_formats()) {
        SCOPED_TRACE(row.title.str());
        // Every row must at least parse and format without an error, even rows that have no worked
        // key.
        EXPECT_NO_THROW(FormatKey(row.pattern.str(), row.params.str(), uid));
    }
}

// Expected keys worked out by hand from the identifier 39 30 7B 01 00 and the format languages.
const struct {
    // Hexadecimal prints b4 down to b0, giving 00 01 7B 30 39 as 00017B3039; the +Enter decimal
    // pads 24850489 to ten digits and appends a literal \n.
    const char* title;
    const char* key;
} kPresetKeys[] = {
    {"Bastilo Cloud, Bastilo Plus, Sigur", "123,12345"},
    {"Varnholt security", "550000017B303901"},
    {"Hexadecimal (max UID8)", "00017B3039"},
    {"DALLAS", "000000017B303955"},
    {"Bastilo", "[0001](123,12345)"},
    {"PERCo; Strazh; etc.", "123\\k00F12345"},
    {"Orion 7.5.2, Orion-PRO", "550000017B303901"},
    {"Orion Pro 1.20.3", "C200000000303901"},
    {"Sem` pechatej (TSS)", "000000F66073"},
    {"BARS (HID)", "0000000475460163"},
    {"Synel  SY-760", "17003663100000"},
    {"Em-Marine 10 xor", "8703942"},
    {"Em-Marine 16 xor", "84CFC6"},
    {"Reader Mifare", "2066758024"},
    {"ShE`LT-ADEMANT", "9C0C6C001A"},
    {"Kantech", "7b:12345"},
    {"Decimal (max UID8, min 10 digits, +Enter)", "0024850489\\n"},
    {"E`ra, Wiegand-34", "959478529"},
};

TEST(PresetFormatsTest, PresetsGiveTheExpectedKeys)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    const CardUID uid = MakeUid(kEmMarineX);
    for (const auto& c : kPresetKeys) {
        SCOPED_TRACE(c.title);
        const int index = presets.FindByTitle(c.title);
        // ASSERT ends the test here, so a renamed title cannot index the table with -1.
        ASSERT_GE(index, 0);
        const SPresetFormat& row = presets[static_cast<std::size_t>(index)];
        EXPECT_EQ(FormatKey(row.pattern.str(), row.params.str(), uid), c.key);
    }
}

TEST(PresetFormatsTest, AngstremKeyIsNineteenOctalDigits)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    const SPresetFormat& row = presets[static_cast<std::size_t>(presets.FindByTitle("Angstrem (SRCh-125)"))];
    const std::string key = FormatKey(row.pattern.str(), row.params.str(), MakeUid(kEmMarineX));
    // The key is the five-character prefix ";750=", then 19 octal digits, then the two characters
    // of a literal \n.
    ASSERT_EQ(key.size(), 5u + 19u + 2u) << key;
    EXPECT_EQ(key.substr(0, 5), ";750=");
    EXPECT_EQ(key.substr(24), "\\n");
    int check = 0;
    for (std::size_t i = 5; i < 24; ++i) {
        ASSERT_TRUE(key[i] >= '0' && key[i] <= '7') << key;
        // Only digits 5 to 22 are folded in, so check ends as the XOR of the first 18 digits,
        // which stays in 0 to 7 like the check digit.
        check ^= i < 23 ? key[i] - '0' : 0;
    }
    EXPECT_EQ(check, key[23] - '0') << "the last digit is the exclusive or of the others";
}

} // namespace
