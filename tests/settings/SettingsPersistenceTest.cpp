/*
 * Checks that settings outlive the process by running the settings probe as a child process
 * several times, with GSettings forced to its keyfile backend and the configuration folder placed
 * in a temporary directory. The probe's "show" output is compared as text: first the schema
 * defaults, then the values that "store" wrote. A second case shows that turning saving off keeps
 * the transfer counter and the last card at their defaults.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "CTempDir.h"

namespace {

// Each test gets a fresh configuration folder and talks to the probe through the keyfile
// backend, as the program does on a desktop without dconf.
class SettingsPersistenceTest : public testing::Test {
protected:
    std::string RunProbe(const char* mode)
    {
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "GSETTINGS_BACKEND", "keyfile", TRUE);
        // This points the keyfile backend into the test's own folder, so its file appears at
        // glib-2.0/settings/keyfile inside it.
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", m_Dir.Dir().c_str(), TRUE);
        const gchar* argv[] = {KEYSLATE_SETTINGS_PROBE, mode, nullptr};
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint status = -1;
        GError* error = nullptr;
        // Without G_SPAWN_SEARCH_PATH the probe is not looked up in PATH, so the program named by
        // KEYSLATE_SETTINGS_PROBE must be a path that can be run directly.
        const gboolean ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                                         nullptr, &out, &err, &status, &error);
        g_strfreev(env);
        std::string text = out ? out : "";
        const std::string errText = err ? err : "";
        g_free(out);
        g_free(err);
        if (!ok) {
            ADD_FAILURE() << "cannot start the probe: " << error->message;
            g_error_free(error);
            return {};
        }
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << mode << " failed: " << errText;
        return text;
    }

    // gtest builds a new fixture object for each test, so each test gets its own empty folder.
    CTempDir m_Dir{"keyslate-settings"};
};

TEST_F(SettingsPersistenceTest, ValuesSetInOneProcessLoadInTheNext)
{
    const std::string defaults = RunProbe("show");
    EXPECT_EQ(defaults,
              "format-id=0\nport=unknown \nedit-key-format=hex\nread-mfp-key=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"
              "transferred=0\ncard=0 \n");
    RunProbe("store");
    EXPECT_TRUE(std::filesystem::exists(m_Dir.Dir() / "glib-2.0/settings/keyfile"));
    // CT_DALLAS prints as 7, and the UID bytes 01 02 03 appear last byte first as 030201.
    EXPECT_EQ(RunProbe("show"),
              "format-id=42\nport=client 127.0.0.1:4001\nedit-key-format=dec\n"
              "read-mfp-key=5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A\ntransferred=7\ncard=7 030201\n");
}

TEST_F(SettingsPersistenceTest, CounterAndLastCardAreNotStoredWhenSavingIsOff)
{
    RunProbe("store-unsaved");
    EXPECT_EQ(RunProbe("show"),
              "format-id=42\nport=client 127.0.0.1:4001\nedit-key-format=dec\n"
              "read-mfp-key=5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A\ntransferred=0\ncard=0 \n");
}

} // namespace
