// Keys changed in the store while the program runs: by another settings object of this process,
// by the gsettings tool in another process, and the store's echo of the object's own writes.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "CLockedSettingsBackend.h"
#include "CTempDir.h"
#include "SettingsFixture.h"
#include "SetterCases.h"
#include "settings/SettingNames.h"

namespace {

using namespace std::chrono_literals;
using Masks = std::vector<uint32_t>;
constexpr uint32_t kOutside = CAppSettings::kChangeOutside;

/// Writes a key as `gsettings set` would: the value given as GVariant text of the key's type.
void SetFromText(Gio::Settings& settings, const char* key, const char* text)
{
    GVariant* current = g_settings_get_value(settings.gobj(), key);
    GError* error = nullptr;
    GVariant* value = g_variant_parse(g_variant_get_type(current), text, nullptr, nullptr, &error);
    g_variant_unref(current);
    ASSERT_NE(value, nullptr) << key << "=" << text << ": " << error->message;
    EXPECT_TRUE(g_settings_set_value(settings.gobj(), key, value)) << key;
}

/// Runs the main loop until `done` holds or the time is up; returns `done()`.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

/// What a setter makes of fresh settings, on a backend of its own that nothing else watches.
std::string AfterSetter(const SetterCase& c)
{
    GSettingsBackend* backend = g_memory_settings_backend_new();
    CAppSettings s(backend);
    g_object_unref(backend);
    s.Load();
    c.set(s);
    return DescribeSettings(s);
}

class LiveSettingsTest : public SettingsFixture {};

TEST_F(LiveSettingsTest, AKeyChangedOutsideIsTakenAsItsSetterWouldTakeItAndNotifiedOnce)
{
    for (const SetterCase& c : SetterCases()) {
        SCOPED_TRACE(c.key);
        CAppSettings s;
        s.Load();
        CMaskRecorder rec;
        s.AddObserver(&rec);

        SetFromText(*m_pWatch, c.key, c.stored);
        Pump();
        EXPECT_EQ(DescribeSettings(s), AfterSetter(c));
        EXPECT_EQ(rec.masks, Masks{c.flag | kOutside});

        // Nothing stays pending for the next caller of NotifyObservers.
        rec.masks.clear();
        s.NotifyObservers();
        EXPECT_EQ(rec.masks, Masks{0u});
        s.RemoveObserver(&rec);
        m_pWatch->reset(c.key);
        Pump();
    }
}

TEST_F(LiveSettingsTest, OneChangeOfManyKeysIsOneNotification)
{
    CAppSettings s;
    s.Load();
    CMaskRecorder rec;
    s.AddObserver(&rec);
    // A delayed settings object hands its writes to the backend as one change, as a dconf
    // profile update or `dconf load` does.
    m_pWatch->delay();
    m_pWatch->set_string("debug-log-level", "warning");
    m_pWatch->set_boolean("search-ip", true);
    m_pWatch->set_uint("kb-init-delay", 700);
    m_pWatch->set_int("read-tmc-block", 3);
    m_pWatch->set_int64("format-id", 9);
    m_pWatch->apply();
    Pump();
    EXPECT_EQ(rec.masks, Masks{CAppSettings::kChangeLog | CAppSettings::kChangeSearchIp |
                               CAppSettings::kChangeKbDelays | CAppSettings::kChangeCardRead | kOutside});
    EXPECT_EQ(s.GetLogLevel(), LOG_WARNING);
    EXPECT_TRUE(s.get_search_ip());
    EXPECT_EQ(s.GetKbInitDelay(), 700u);
    EXPECT_EQ(s.GetCardReadSettings().tmcBlock, 3);
    EXPECT_EQ(s.GetFormatId(), 9);
}

TEST_F(LiveSettingsTest, StoredTextThatMeansNothingNewNotifiesNobody)
{
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"debug-log-level", "'verbose'"},
        {"method", "'Clipboard'"},
        {"edit-key-format", "'Dec'"},
        {"port-type", "'usb'"},
        {"read-mfp-key", "'xyz'"},
        // Another spelling of the key in force.
        {"read-mfp-key", "'ffffffffffffffffffffffffffffffff'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        CAppSettings s;
        s.Load();
        const std::string before = DescribeSettings(s);
        CMaskRecorder rec;
        s.AddObserver(&rec);
        SetFromText(*m_pWatch, c.key, c.text);
        Pump();
        EXPECT_EQ(DescribeSettings(s), before);
        EXPECT_EQ(rec.masks, Masks{});
        s.RemoveObserver(&rec);
        m_pWatch->reset(c.key);
        Pump();
    }
}

TEST_F(LiveSettingsTest, TheLastCardAndCounterFollowTheStoreOnlyWhileSavingIsOn)
{
    CAppSettings s;
    s.Load();
    CMaskRecorder rec;
    s.AddObserver(&rec);

    m_pWatch->set_string("card-type", "HID");
    m_pWatch->set_string("card-number", "0A0B0C");
    m_pWatch->set_uint("transferred", 17);
    Pump();
    EXPECT_EQ(s.GetLastCardType(), CT_HID);
    EXPECT_EQ(CardUidToStr(s.GetLastCardUid()), "0A0B0C");
    EXPECT_EQ(s.GetTransferCount(), 17u);
    // The formats' last keys are computed again for the new card.
    EXPECT_EQ(rec.masks, (Masks{CAppSettings::kChangeLastCard | kOutside,
                                CAppSettings::kChangeLastCard | kOutside, kOutside}));

    // Saving off: the keys are no business of this run.
    m_pWatch->set_boolean("save-transfer-info", false);
    Pump();
    rec.masks.clear();
    m_pWatch->set_string("card-number", "FFFF");
    m_pWatch->set_uint("transferred", 99);
    Pump();
    EXPECT_EQ(CardUidToStr(s.GetLastCardUid()), "0A0B0C");
    EXPECT_EQ(s.GetTransferCount(), 17u);
    EXPECT_EQ(rec.masks, Masks{});

    // This run's transfers go on; switched on again from outside, saving keeps them, not the
    // values written while it was off.
    s.SetTransferCount(18);
    m_pWatch->set_boolean("save-transfer-info", true);
    Pump();
    EXPECT_EQ(s.GetTransferCount(), 18u);
    EXPECT_EQ(Stored("transferred"), "18");
    EXPECT_EQ(Stored("card-number"), "'0A0B0C'");
    EXPECT_EQ(Stored("card-type"), "'HID'");
}

TEST_F(LiveSettingsTest, OwnWritesAreNotifiedOnlyByTheCaller)
{
    CTempDir dir{"keyslate-live"};
    GSettingsBackend* keyfile = g_keyfile_settings_backend_new(dir.Path("keyfile").c_str(), "/", nullptr);
    GSettingsBackend* memory = g_memory_settings_backend_new();
    // The keyfile backend also watches its file and reads it back after each write.
    for (GSettingsBackend* backend : {memory, keyfile}) {
        SCOPED_TRACE(G_OBJECT_TYPE_NAME(backend));
        CAppSettings s(backend);
        s.Load();
        CMaskRecorder rec;
        s.AddObserver(&rec);

        EXPECT_TRUE(s.SetRequestTO(1234));
        EXPECT_TRUE(s.SetFormatId(5));
        EXPECT_TRUE(s.SetReadMfCSector(7));
        Pump();
        EXPECT_EQ(rec.masks, Masks{}) << "a setter notified by itself";
        s.NotifyObservers();
        EXPECT_EQ(rec.masks, Masks{CAppSettings::kChangeConnectOptions | CAppSettings::kChangeCardRead});

        // A setter called by an observer during the notification is delivered by the next call.
        struct CWriter : CAppSettingsObserver {
            CAppSettings* s = nullptr;
            void OnAppSettingsChanged(uint32_t) override { s->SetKbPressDelay(s->GetKbPressDelay() + 1); }
        } writer;
        writer.s = &s;
        s.AddObserver(&writer);
        rec.masks.clear();
        EXPECT_TRUE(s.SetTwoStopBits(true));
        s.NotifyObservers();
        s.RemoveObserver(&writer);
        PumpUntil([] { return false; }, 500ms);
        EXPECT_EQ(rec.masks, Masks{CAppSettings::kChangeConnectOptions});
        s.NotifyObservers();
        EXPECT_EQ(rec.masks, (Masks{CAppSettings::kChangeConnectOptions, CAppSettings::kChangeKbDelays}));
        EXPECT_EQ(s.GetFormatId(), 5);
        EXPECT_EQ(s.GetRequestTO(), 1234u);
    }
    g_object_unref(memory);
    g_object_unref(keyfile);
}

TEST_F(LiveSettingsTest, ALockedCounterKeepsThisRunsTransfersWhenOtherKeysChange)
{
    CLockedSettingsBackend backend({"transferred"});
    CAppSettings s(backend.get());
    s.Load();
    EXPECT_FALSE(s.SetTransferCount(5));
    auto watch = backend.Watch();
    watch->set_boolean("search-ip", true);
    Pump();
    EXPECT_TRUE(s.get_search_ip());
    EXPECT_EQ(s.GetTransferCount(), 5u);
}

// The gsettings tool in a process of its own, on the keyfile this process's object also reads.
class LiveSettingsProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_sTool = g_find_program_in_path("gsettings") ? "gsettings" : "";
        if (m_sTool.empty())
            GTEST_SKIP() << "the gsettings tool is not installed (package libglib2.0-bin)";
        const std::string file = (m_Dir.Dir() / "glib-2.0" / "settings" / "keyfile").string();
        m_pBackend = g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
    }

    void TearDown() override
    {
        if (m_pBackend)
            g_object_unref(m_pBackend);
    }

    void RunTool(const char* key, const char* value)
    {
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "GSETTINGS_BACKEND", "keyfile", TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", m_Dir.Dir().c_str(), TRUE);
        const gchar* argv[] = {"gsettings", "set", CAppSettings::kSchemaId, key, value, nullptr};
        gchar* err = nullptr;
        gint status = -1;
        GError* error = nullptr;
        const gboolean ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr,
                                         nullptr, nullptr, &err, &status, &error);
        g_strfreev(env);
        const std::string errText = err ? err : "";
        g_free(err);
        if (!ok) {
            ADD_FAILURE() << "cannot start gsettings: " << error->message;
            g_error_free(error);
            return;
        }
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errText;
    }

    CTempDir m_Dir{"keyslate-live-process"};
    std::string m_sTool;
    GSettingsBackend* m_pBackend = nullptr;
};

TEST_F(LiveSettingsProcessTest, ValuesSetByTheGsettingsToolTakeEffectWhileRunning)
{
    CAppSettings s(m_pBackend);
    s.Load();
    CMaskRecorder rec;
    s.AddObserver(&rec);
    const struct {
        const char* key;
        const char* value;
        std::function<bool(const CAppSettings&)> taken;
        uint32_t flags;
    } cases[] = {
        // The window reads the format for each card, so the next card uses this one.
        {"format-id", "77", [](const CAppSettings& c) { return c.GetFormatId() == 77; }, kOutside},
        {"read-mfc-sector", "5", [](const CAppSettings& c) { return c.GetCardReadSettings().mfcSector == 5; },
         CAppSettings::kChangeCardRead | kOutside},
        {"debug-log-level", "'error'", [](const CAppSettings& c) { return c.GetLogLevel() == LOG_ERROR; },
         CAppSettings::kChangeLog | kOutside},
        {"request-attempts", "9", [](const CAppSettings& c) { return c.GetRequestAttempts() == 9; },
         CAppSettings::kChangeConnectOptions | kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        rec.masks.clear();
        RunTool(c.key, c.value);
        EXPECT_TRUE(PumpUntil([&] { return c.taken(s); }, 5s));
        // The file monitor may report the one write more than once; the values do not change again.
        PumpUntil([] { return false; }, 300ms);
        EXPECT_EQ(rec.masks, Masks{c.flags});
    }
}

} // namespace
