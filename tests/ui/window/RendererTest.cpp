#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "CTempDir.h"
#include "ui/window/Renderer.h"

namespace {

// GSK_RENDERER as the test found it, put back whatever the case did.
class RendererEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("GSK_RENDERER"))
            m_saved = value;
        unsetenv("GSK_RENDERER");
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("GSK_RENDERER", m_saved->c_str(), 1);
        else
            unsetenv("GSK_RENDERER");
    }

    CTempDir m_dir;
    std::optional<std::string> m_saved;
};

void Touch(const std::filesystem::path& path)
{
    std::ofstream(path).put('\n');
}

TEST_F(RendererEnvTest, CairoOnlyWithoutARenderNodeAndOnlyWhenNotChosen)
{
    struct Case {
        const char* name;
        const char* node; // created in the folder; null: none
        bool folderExists;
        const char* preset; // GSK_RENDERER before; null: unset
        const char* expected; // after; null: unset
    };
    const Case cases[] = {
        {"no /dev/dri at all", nullptr, false, nullptr, "cairo"},
        {"empty /dev/dri", nullptr, true, nullptr, "cairo"},
        {"a display controller but no render node", "card0", true, nullptr, "cairo"},
        {"a GPU: GTK chooses", "renderD128", true, nullptr, nullptr},
        {"the operator's choice without a GPU", nullptr, false, "ngl", "ngl"},
        {"the operator's choice with a GPU", "renderD128", true, "cairo", "cairo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dri = m_dir.Dir() / c.name;
        if (c.folderExists)
            std::filesystem::create_directories(dri);
        if (c.node)
            Touch(dri / c.node);
        if (c.preset)
            setenv("GSK_RENDERER", c.preset, 1);
        else
            unsetenv("GSK_RENDERER");

        EXPECT_EQ(HasRenderNode(dri), c.node != nullptr && std::string(c.node).starts_with("renderD"));
        PreferCairoWithoutGpu(dri);
        const char* after = std::getenv("GSK_RENDERER");
        if (c.expected)
            EXPECT_STREQ(after, c.expected);
        else
            EXPECT_EQ(after, nullptr);
    }
}

} // namespace
