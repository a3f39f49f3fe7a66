/*
 * Tests putting the preset formats back into the formats database. RestorePresets puts back each
 * preset's pattern, parameters and description. PresetsToOverwrite lists, in list order, the
 * titles whose stored texts differ from their preset. Each case starts from a cleared list filled
 * with the presets, makes one change, and checks which titles would be asked about.
 */
#include <functional>

#include "StoreFixture.h"
#include "format/CPresetFormats.h"
#include "store/PresetRestore.h"

namespace {

using TitleList = std::vector<std::string>;

class PresetRestoreTest : public StoreFixture {
protected:
    // Presets are taken in CPresetFormats' own order. The tests use indexes 0 to 2, so the set
    // must hold at least three.
    static const SPresetFormat& Preset(std::size_t i) { return *(CPresetFormats::get_formats().begin() + i); }
};

// Only a preset's title holding other texts is overwritten by putting the presets back; the
// operator's own formats and untouched presets need no question.
TEST_F(PresetRestoreTest, ChangedPresetsAreTheOnesToAskAbout)
{
    const SPresetFormat& first = Preset(0);
    const SPresetFormat& second = Preset(1);
    const SPresetFormat& third = Preset(2);
    const struct {
        const char* name;
        std::function<void(CAppDatabase&)> change;
        TitleList asked;
    } cases[] = {
        {"nothing changed", [](CAppDatabase&) {}, {}},
        {"an own format", [](CAppDatabase& db) { db.AddFormat("mine", "", "%u", "b0", false); }, {}},
        {"a pattern",
         [&](CAppDatabase& db) {
             const int i = db.FindFormatByTitle(first.title.str());
             db.SetFormat(i, first.title.str(), first.description.str(), "%X", first.params.str());
         },
         {first.title.str()}},
        {"parameters and a description, in list order",
         [&](CAppDatabase& db) {
             // The third preset is changed before the second, yet the expected list has the second
             // first: the answer follows list order, not the order of the changes.
             int i = db.FindFormatByTitle(third.title.str());
             db.SetFormat(i, third.title.str(), "mine", third.pattern.str(), third.params.str());
             i = db.FindFormatByTitle(second.title.str());
             db.SetFormat(i, second.title.str(), second.description.str(), second.pattern.str(), "b0");
         },
         {second.title.str(), third.title.str()}},
        {"a favourite mark is no change",
         [&](CAppDatabase& db) { db.SetFormatFavorites(db.GetFormat(db.FindFormatByTitle(first.title.str())), true); },
         {}},
        {"a deleted preset is added back without asking",
         [&](CAppDatabase& db) { db.DeleteFormat(db.FindFormatByTitle(first.title.str())); },
         {}},
    };
    m_Db.Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the list and restores the presets first, so one case's change never
        // carries into the next.
        m_Db.ClearFormats();
        RestorePresets(m_Db);
        c.change(m_Db);
        EXPECT_EQ(PresetsToOverwrite(m_Db), c.asked);
    }
}

TEST_F(PresetRestoreTest, RestoringPutsThePresetTextsBackAndKeepsTheRest)
{
    const SPresetFormat& first = Preset(0);
    OpenEmpty();
    m_Db.AddFormat("mine", "kept", "%u", "b0", false);
    // An own row with a preset's title, other texts and the favourite mark set: restoring replaces
    // its texts but keeps the mark.
    m_Db.AddFormat(first.title.str(), "changed", "%X", "b1", true);
    RestorePresets(m_Db);
    // One own format plus every preset: the row with the preset's title was updated in place, not
    // added a second time.
    ASSERT_EQ(static_cast<std::size_t>(m_Db.GetFormatCount()), CPresetFormats::kCount + 1);
    const auto restored = m_Db.GetFormat(m_Db.FindFormatByTitle(first.title.str()));
    EXPECT_EQ(restored->GetPattern().raw(), first.pattern.str());
    EXPECT_EQ(restored->GetParams().raw(), first.params.str());
    EXPECT_EQ(restored->GetDescription().raw(), first.description.str());
    EXPECT_TRUE(restored->GetFavorites());
    // The own format was added first and keeps its place and its description.
    EXPECT_EQ(m_Db.GetFormat(0)->GetDescription(), "kept");
    EXPECT_TRUE(PresetsToOverwrite(m_Db).empty());
    // The list model must show exactly what the table holds after the restore.
    EXPECT_EQ(ListRows(), TableRows());
}

} // namespace
