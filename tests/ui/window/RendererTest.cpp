#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "CScopedEnv.h"
#include "CTempDir.h"
#include "ui/window/Renderer.h"

namespace {

// GSK_RENDERER and GDK_DEBUG as the test found them, put back whatever the case did.
class RendererEnvTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    CScopedEnv m_renderer{"GSK_RENDERER", std::getenv("GSK_RENDERER")};
    CScopedEnv m_debug{"GDK_DEBUG", std::getenv("GDK_DEBUG")};
};

void Touch(const std::filesystem::path& path)
{
    std::ofstream(path).put('\n');
}

// GL is left closed exactly when the window draws with cairo and the operator set no GDK_DEBUG.
TEST_F(RendererEnvTest, CairoOnlyWithoutARenderNodeAndOnlyWhenNotChosen)
{
    struct Case {
        const char* name;
        const char* node; // created in the folder; null: none
        bool folderExists;
        const char* preset; // GSK_RENDERER before; null: unset
        const char* expected; // after; null: unset
        const char* debugPreset; // GDK_DEBUG before; null: unset
        const char* debugExpected; // after; null: unset
    };
    const Case cases[] = {
        {"no /dev/dri at all", nullptr, false, nullptr, "cairo", nullptr, "gl-disable"},
        {"empty /dev/dri", nullptr, true, nullptr, "cairo", nullptr, "gl-disable"},
        {"a display controller but no render node", "card0", true, nullptr, "cairo", nullptr, "gl-disable"},
        {"a GPU: GTK chooses", "renderD128", true, nullptr, nullptr, nullptr, nullptr},
        {"the operator's choice without a GPU", nullptr, false, "ngl", "ngl", nullptr, nullptr},
        {"the operator's cairo with a GPU", "renderD128", true, "cairo", "cairo", nullptr, "gl-disable"},
        {"the operator's GDK_DEBUG", nullptr, false, nullptr, "cairo", "interactive", "interactive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dri = m_dir.Dir() / c.name;
        if (c.folderExists)
            std::filesystem::create_directories(dri);
        if (c.node)
            Touch(dri / c.node);
        m_renderer.Set(c.preset);
        m_debug.Set(c.debugPreset);

        EXPECT_EQ(HasRenderNode(dri), c.node != nullptr && std::string(c.node).starts_with("renderD"));
        PreferCairoWithoutGpu(dri);
        for (const auto& [name, expected] : {std::pair{"GSK_RENDERER", c.expected}, {"GDK_DEBUG", c.debugExpected}}) {
            const char* after = std::getenv(name);
            if (expected)
                EXPECT_STREQ(after, expected) << name;
            else
                EXPECT_EQ(after, nullptr) << name;
        }
    }
}

} // namespace
