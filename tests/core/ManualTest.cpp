// Help opens the operator's own language first, an installed manual before one in the build tree,
// and a PDF before the source text; whatever is missing is passed over, not opened.
#include <fstream>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "core/Manual.h"

namespace {

class ManualTest : public testing::Test {
protected:
    // Creates the file with its parent folders so that a case can name any relative path.
    void Make(const std::string& relative)
    {
        const auto path = m_dir.Dir() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "manual";
    }

    // The three places, in the order FindManual is given them: installed, build tree, source.
    SManualPlaces Places() const
    {
        return {m_dir.Dir() / "installed", m_dir.Dir() / "build", m_dir.Dir() / "source"};
    }

    std::string Find(const std::string& language)
    {
        std::vector<std::filesystem::path> looked;
        const auto found = FindManual(language, Places(), looked);
        // An empty result means nothing was found. A found path is made relative so that cases can
        // be written without the temporary folder.
        return found.empty() ? "" : std::filesystem::relative(found, m_dir.Dir()).string();
    }

    CTempDir m_dir{"keyslate-manual"};
};

TEST_F(ManualTest, PrefersTheLanguageThenInstalledThenBuiltThenSource)
{
    const struct {
        const char* name;
        std::vector<std::string> files;
        const char* language;
        const char* found; ///< "" : none
    } cases[] = {
        {"nothing anywhere", {}, "ru", ""},
        {"only the source", {"source/en/keyslate.md", "source/ru/keyslate.md"}, "ru", "source/ru/keyslate.md"},
        {"source in English only", {"source/en/keyslate.md"}, "de", "source/en/keyslate.md"},
        {"built beats source", {"build/keyslate.pdf", "source/ru/keyslate.md"}, "ru", "build/keyslate.pdf"},
        {"built in the language", {"build/keyslate.pdf", "build/ru/keyslate.pdf"}, "ru", "build/ru/keyslate.pdf"},
        {"installed beats built", {"installed/keyslate.pdf", "build/ru/keyslate.pdf"}, "ru", "installed/keyslate.pdf"},
        {"English asked for", {"installed/keyslate.pdf", "installed/ru/keyslate.pdf"}, "en", "installed/keyslate.pdf"},
        {"no language known", {"source/en/keyslate.md"}, "", "source/en/keyslate.md"},
        {"the C locale", {"source/en/keyslate.md", "source/C/keyslate.md"}, "C", "source/en/keyslate.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folders are cleared before each case so that files from earlier cases don't change
        // which manual is found.
        std::filesystem::remove_all(m_dir.Dir() / "installed");
        std::filesystem::remove_all(m_dir.Dir() / "build");
        std::filesystem::remove_all(m_dir.Dir() / "source");
        for (const auto& file : c.files)
            Make(file);
        EXPECT_EQ(Find(c.language), c.found);
    }
}

TEST_F(ManualTest, ANameThatIsAFolderIsNoManualAndEveryPlaceTriedIsReported)
{
    // A folder carrying the manual's name must be passed over.
    std::filesystem::create_directories(m_dir.Dir() / "installed" / "keyslate.pdf");
    std::vector<std::filesystem::path> looked;
    EXPECT_TRUE(FindManual("ru", Places(), looked).empty());
    // Two candidates per place (language first, then English) make six, starting at the installed
    // language file and ending at the English source text.
    ASSERT_EQ(looked.size(), 6u);
    EXPECT_EQ(looked.front(), m_dir.Dir() / "installed" / "ru" / "keyslate.pdf");
    EXPECT_EQ(looked.back(), m_dir.Dir() / "source" / "en" / "keyslate.md");
}

TEST_F(ManualTest, PlacesLeftEmptyAreNotLookedAt)
{
    std::vector<std::filesystem::path> looked;
    // An empty build or source place adds no candidates, so only the two installed ones are tried.
    EXPECT_TRUE(FindManual("ru", {m_dir.Dir() / "installed", {}, {}}, looked).empty());
    EXPECT_EQ(looked.size(), 2u) << "an installed program never opens files of a build tree";
}

} // namespace
