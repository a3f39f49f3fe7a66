/*
 * Tests the autostart entry functions against folders made inside a temporary directory, so no
 * real session folder is touched. The fixture's SAutostartPlaces has one user folder and two
 * system folders. InstallSystemEntry writes an administrator's entry into the last of these, and
 * UserValue reads keys back from the user's entry with GLib's key-file parser. The cases cover
 * switching on and off, the user overriding a system entry, which entries count as on, write
 * errors naming the path, quoting of the Exec command, and reading the folders from the XDG
 * variables.
 */
#include "core/Autostart.h"

#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "CScopedEnv.h"
#include "CTempDir.h"

namespace {

// A user folder and an administrator's folder of the test's own.
class AutostartTest : public testing::Test {
protected:
    std::filesystem::path UserEntry() const { return m_places.userDir / kAutostartEntryName; }
    // back() is the later, lower-ranked system folder; the test that needs the first one writes it
    // by hand.
    std::filesystem::path SystemEntry() const { return m_places.systemDirs.back() / kAutostartEntryName; }

    void InstallSystemEntry(const std::string& extra = "")
    {
        std::filesystem::create_directories(m_places.systemDirs.back());
        // The temporary ofstream is flushed and closed at the end of the statement, so the file is
        // complete before the next call reads it; `extra` adds lines to the same [Desktop Entry]
        // group.
        std::ofstream(SystemEntry()) << "[Desktop Entry]\nType=Application\nName=KeySlate\nExec=keyslate --autostart\n"
                                     << extra;
    }

    // The value of `key` in the user's entry; empty when the entry or key is missing.
    std::string UserValue(const char* key) const
    {
        GKeyFile* file = g_key_file_new();
        std::string value;
        // A missing file or key leaves the value empty; the string g_key_file_get_string returns
        // is owned by the caller and freed here.
        if (g_key_file_load_from_file(file, UserEntry().c_str(), G_KEY_FILE_NONE, nullptr))
            if (gchar* text = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr)) {
                value = text;
                g_free(text);
            }
        g_key_file_free(file);
        return value;
    }

    // Declared before m_places because members are built in declaration order and m_places uses
    // m_dir.Dir().
    CTempDir m_dir{"keyslate-autostart"};
    SAutostartPlaces m_places{m_dir.Dir() / "config" / "autostart",
                              {m_dir.Dir() / "xdg-first" / "autostart", m_dir.Dir() / "xdg" / "autostart"}};
};

TEST_F(AutostartTest, OnWritesTheUsersEntryAndOffRemovesIt)
{
    EXPECT_FALSE(IsAutostartOn(m_places));
    SetAutostart(m_places, true, "/usr/bin/keyslate --autostart");
    EXPECT_TRUE(IsAutostartOn(m_places));
    EXPECT_EQ(UserValue("Exec"), "/usr/bin/keyslate --autostart");
    EXPECT_EQ(UserValue("Type"), "Application");
    // Empty here means the key is absent, since UserValue returns empty for a missing key.
    EXPECT_EQ(UserValue("Hidden"), "");
    SetAutostart(m_places, false, "/usr/bin/keyslate --autostart");
    EXPECT_FALSE(IsAutostartOn(m_places));
    EXPECT_FALSE(std::filesystem::exists(UserEntry())) << "nothing of the user's is left behind";
}

// An administrator's entry for everybody: the operator's "off" hides it for this user only, and
// "on" again lets it start, without touching the system folder.
TEST_F(AutostartTest, TheUsersChoiceOverridesTheAdministratorsEntry)
{
    InstallSystemEntry();
    EXPECT_TRUE(IsAutostartOn(m_places));
    // With a system entry present, switching off cannot just delete a file: the user's entry masks
    // the system one with Hidden=true.
    SetAutostart(m_places, false, "keyslate --autostart");
    EXPECT_FALSE(IsAutostartOn(m_places));
    EXPECT_EQ(UserValue("Hidden"), "true");
    EXPECT_TRUE(std::filesystem::exists(SystemEntry()));
    SetAutostart(m_places, true, "keyslate --autostart");
    EXPECT_TRUE(IsAutostartOn(m_places));
    EXPECT_EQ(UserValue("Hidden"), "");
}

TEST_F(AutostartTest, EntriesTheDesktopDoesNotStartCountAsOff)
{
    const struct {
        const char* name;
        const char* extra;
        bool on;
    } cases[] = {
        {"plain", "", true},
        {"hidden", "Hidden=true\n", false},
        {"switched off in GNOME's key", "X-GNOME-Autostart-enabled=false\n", false},
        {"switched on in GNOME's key", "X-GNOME-Autostart-enabled=true\n", true},
    };
    // Each case overwrites the same system entry, so each check sees only that case's keys.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSystemEntry(c.extra);
        EXPECT_EQ(IsAutostartOn(m_places), c.on);
    }
    // The first system folder in the list is the one that counts.
    std::filesystem::create_directories(m_places.systemDirs.front());
    std::ofstream(m_places.systemDirs.front() / kAutostartEntryName)
        << "[Desktop Entry]\nType=Application\nName=KeySlate\nExec=keyslate\nHidden=true\n";
    // Rewriting the last folder's entry as plain changes nothing: the hidden one in the first
    // folder decides, so autostart counts as off.
    InstallSystemEntry();
    EXPECT_FALSE(IsAutostartOn(m_places));
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenIsReportedWithItsName)
{
    // A file where the folder should be stops root too.
    std::filesystem::create_directories(m_places.userDir.parent_path());
    // A regular file at the user folder's path makes it impossible to create the entry inside it.
    std::ofstream(m_places.userDir) << "not a folder";
    // Off is tried with a system entry present, the case where switching off must write a hiding
    // entry; either way the error must name the user's entry path.
    for (const bool on : {true, false}) {
        if (!on)
            InstallSystemEntry();
        try {
            SetAutostart(m_places, on, "keyslate");
            ADD_FAILURE() << "no error, on=" << on;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(UserEntry().string()), std::string::npos) << e.what();
        }
    }
}

// Whatever the program's path holds, the desktop runs exactly that program with that option.
TEST(AutostartCommandTest, TheDesktopReadsBackTheSameArguments)
{
    // Spaces, quotes, dollar signs, backquotes and backslashes must all survive the quoting and
    // parse back with g_shell_parse_argv as the same argument list.
    const std::vector<std::vector<std::string>> programs = {
        {"/usr/bin/keyslate", "--autostart"},
        {"bash", "/home/operator/my builds/keyslate/scripts/run.sh", "--autostart"},
        {"/opt/it's \"here\"/$HOME/`x`/back\\slash/keyslate", "--autostart"},
    };
    CTempDir dir{"keyslate-autostart"};
    // With an empty system folder list, only the user folder inside dir is used.
    const SAutostartPlaces places{dir.Dir(), {}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program[0]);
        SetAutostart(places, true, AutostartCommand(program));
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, (dir.Dir() / kAutostartEntryName).c_str(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr);
        g_key_file_free(file);
        ASSERT_NE(exec, nullptr);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        g_free(exec);
        EXPECT_EQ(std::vector<std::string>(argv, argv + argc), program);
        g_strfreev(argv);
    }
    // A field code would be expanded by the desktop: a literal % is doubled.
    EXPECT_EQ(AutostartCommand({"/srv/100%/keyslate"}), "\"/srv/100%%/keyslate\"");
}

TEST(AutostartPlacesTest, TheSessionsFoldersAreRead)
{
    // Each value gets /autostart appended, and a colon-separated list keeps its order.
    CScopedEnv home("XDG_CONFIG_HOME", "/tmp/cfg");
    CScopedEnv dirs("XDG_CONFIG_DIRS", "/etc/site:/etc/xdg");
    const SAutostartPlaces set = SAutostartPlaces::FromEnvironment();
    EXPECT_EQ(set.userDir, "/tmp/cfg/autostart");
    EXPECT_EQ(set.systemDirs, (std::vector<std::filesystem::path>{"/etc/site/autostart", "/etc/xdg/autostart"}));
    // With XDG_CONFIG_DIRS unset, the system list falls back to /etc/xdg/autostart alone.
    dirs.Set(nullptr);
    EXPECT_EQ(SAutostartPlaces::FromEnvironment().systemDirs, std::vector<std::filesystem::path>{"/etc/xdg/autostart"});
}

} // namespace
