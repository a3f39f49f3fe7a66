/*
 * Checks the folder helpers: the user data folder follows XDG_CONFIG_HOME and falls back to
 * ~/.config when that is empty or unset. Program data is a "keyslate" folder under it. EnvGuard
 * restores the variable so later tests see the original environment.
 */
#include "core/Folders.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Saves the variable only if it is set, so the destructor can tell "was unset" from "was
    // empty".
    explicit EnvGuard(const char* name) : m_name(name)
    {
        if (const char* v = std::getenv(name))
            m_old = v;
    }
    ~EnvGuard()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Folders, ConfigHomeSetOrEmpty)
{
    EnvGuard guard("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(get_user_data_dir(), "/tmp/cfg");
    EXPECT_EQ(get_program_data_dir(), "/tmp/cfg/keyslate");
    // An empty value is treated the same as an unset one.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(get_user_data_dir(), get_user_home_dir() / ".config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(get_program_data_dir(), get_user_home_dir() / ".config" / "keyslate");
}

TEST(Folders, AppPathIsThisTestProgram)
{
    // This depends on the test binary keeping the name keyslate_core_tests.
    EXPECT_EQ(get_app_path().filename(), "keyslate_core_tests");
    EXPECT_EQ(get_app_dir() / "keyslate_core_tests", get_app_path());
    EXPECT_EQ(get_resources_path(), "/usr/share");
}

} // namespace
