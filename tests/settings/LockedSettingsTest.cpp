// Keys an administrator locked refuse the setters' writes.
#include <string>

#include "CAdminDconf.h"
#include "CLockedSettingsBackend.h"
#include "CLogCapture.h"
#include "SettingsFixture.h"
#include "SetterCases.h"

namespace {

using CLockedBackend = CLockedSettingsBackend;

bool LogsLockedKey(const std::string& log, const std::string& key)
{
    return log.find("[W CAppSettings] Setting \"" + key + "\" not stored: the key is locked") != std::string::npos;
}

TEST(LockedSettings, ALockedKeyKeepsTheStoredValueAndSaysSo)
{
    const std::vector<SetterCase>& cases = SetterCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SetterCase& c = cases[i];
        // The counter follows the transfers whether or not it can be stored; tested below.
        if (std::string(c.key) == "transferred")
            continue;
        SCOPED_TRACE(c.key);
        CLockedBackend backend({c.key});
        CAppSettings s(backend.get());
        s.Load();
        CMaskRecorder rec;
        s.AddObserver(&rec);
        const std::string before = DescribeSettings(s);
        CLogCapture log;

        EXPECT_FALSE(c.set(s));
        EXPECT_EQ(DescribeSettings(s), before);
        EXPECT_FALSE(backend.Holds(c.key));
        s.NotifyObservers();
        EXPECT_EQ(rec.masks, std::vector<uint32_t>{0u});
        EXPECT_TRUE(LogsLockedKey(log.Text(), c.key)) << log.Text();

        // The lock is what refused it: the same backend takes the next key of the table.
        const SetterCase& other = cases[(i + 1) % cases.size()];
        EXPECT_TRUE(other.set(s)) << other.key;
        EXPECT_TRUE(backend.Holds(other.key)) << other.key;
    }
}

TEST(LockedSettings, TheAdministratorsValueIsTheOneInForce)
{
    CLockedBackend backend({"method"}, {{"method", "'clipboard'"}});
    CAppSettings s(backend.get());
    s.Load();
    EXPECT_EQ(s.GetMethod(), TM_CLIPBOARD);
    EXPECT_FALSE(s.SetMethod(TM_KEYBOARD));
    EXPECT_EQ(s.GetMethod(), TM_CLIPBOARD);
    EXPECT_TRUE(s.SetMethod(TM_CLIPBOARD)) << "the value in force counts as stored";
}

TEST(LockedSettings, KeyPairsAreStoredWholeOrNotAtAll)
{
    CLogCapture log;
    {
        // A port type without its name (or the other way round) would open the wrong device.
        CLockedBackend backend({"port-name"});
        CAppSettings s(backend.get());
        s.Load();
        EXPECT_FALSE(s.SetPort(PT_COMPORT, "/dev/ttyUSB0"));
        EXPECT_EQ(s.GetPortType(), PT_UNKNOWN);
        EXPECT_EQ(s.GetPortName(), "");
        EXPECT_FALSE(backend.Holds("port-type"));
        EXPECT_FALSE(backend.Holds("port-name"));
        EXPECT_TRUE(LogsLockedKey(log.Text(), "port-name")) << log.Text();
    }
    {
        // Width and height stand alone: the one that can be kept is kept.
        CLockedBackend backend({"mainwnd-width"});
        CAppSettings s(backend.get());
        s.Load();
        EXPECT_FALSE(s.SetMainWndSize(1024, 600));
        EXPECT_EQ(s.GetMainWndWidth(), -1);
        EXPECT_EQ(s.GetMainWndHeight(), 600);
        EXPECT_FALSE(backend.Holds("mainwnd-width"));
        EXPECT_TRUE(backend.Holds("mainwnd-height"));
        EXPECT_TRUE(LogsLockedKey(log.Text(), "mainwnd-width")) << log.Text();
        // Only the height changes: the locked width loses nothing.
        EXPECT_TRUE(s.SetMainWndSize(-1, 700));
        EXPECT_EQ(s.GetMainWndHeight(), 700);
    }
}

TEST(LockedSettings, CounterAndLastCardFollowTheTransfersWhenTheirKeysAreLocked)
{
    CLockedBackend backend({"transferred", "card-number"});
    CAppSettings s(backend.get());
    s.Load();
    CMaskRecorder rec;
    s.AddObserver(&rec);
    CLogCapture log;

    EXPECT_FALSE(s.SetTransferCount(5));
    EXPECT_EQ(s.GetTransferCount(), 5u);
    const CardUID uid = MakeUid({0x0A, 0x0B});
    EXPECT_FALSE(s.SetLastCard(CT_HID, uid));
    EXPECT_EQ(s.GetLastCardType(), CT_HID);
    EXPECT_EQ(s.GetLastCardUid(), uid);
    s.NotifyObservers();
    EXPECT_EQ(rec.masks, std::vector<uint32_t>{CAppSettings::kChangeLastCard});
    EXPECT_FALSE(backend.Holds("transferred"));
    EXPECT_FALSE(backend.Holds("card-type")) << "a card type without its number";
    EXPECT_FALSE(backend.Holds("card-number"));
    EXPECT_TRUE(LogsLockedKey(log.Text(), "transferred")) << log.Text();
    EXPECT_TRUE(LogsLockedKey(log.Text(), "card-number")) << log.Text();

    // With saving off nothing needs storing, so nothing fails.
    EXPECT_TRUE(s.SetSaveTransferInfo(false));
    EXPECT_TRUE(s.SetTransferCount(6));
    EXPECT_TRUE(s.SetLastCard(CT_DALLAS, uid));
    // Switching it on again stores what it can and reports what it cannot.
    EXPECT_FALSE(s.SetSaveTransferInfo(true));
    EXPECT_TRUE(s.GetSaveTransferInfo());
    EXPECT_TRUE(backend.Holds("save-transfer-info"));
    EXPECT_FALSE(backend.Holds("transferred"));
}

// An administrator's dconf system database, compiled by dconf itself and read by dconf's own
// backend: its values are the defaults, and its locks hold against every setter.
TEST(AdminDconf, TheSitesValuesAreTheDefaultsAndItsLocksHold)
{
    CAdminDconf site(CLockedBackend::SchemaPath(),
                     {{"method", "'clipboard'"}, {"request-timeout", "uint32 9000"}, {"search-ip", "true"},
                      {"port-type", "'server'"}, {"port-name", "'10.0.0.5:1000'"}},
                     {"method", "port-type", "port-name"});
    CAppSettings s(site.get());
    s.Load();
    EXPECT_EQ(s.GetMethod(), TM_CLIPBOARD);
    EXPECT_EQ(s.GetRequestTO(), 9000u);
    EXPECT_TRUE(s.get_search_ip());
    EXPECT_EQ(s.GetPortType(), PT_SERVER);
    EXPECT_EQ(s.GetPortName(), "10.0.0.5:1000");

    const struct {
        const char* key;
        bool locked;
    } keys[] = {
        {"method", true},          {"port-type", true},  {"port-name", true},
        {"request-timeout", false}, {"search-ip", false}, {"two-stopbits", false},
        {"no-such-key", false},
    };
    for (const auto& k : keys)
        EXPECT_EQ(s.IsLocked(k.key), k.locked) << k.key;

    CLogCapture log;
    EXPECT_FALSE(s.SetMethod(TM_KEYBOARD));
    EXPECT_EQ(s.GetMethod(), TM_CLIPBOARD);
    EXPECT_FALSE(s.SetPort(PT_COMPORT, "/dev/ttyUSB0"));
    EXPECT_EQ(s.GetPortName(), "10.0.0.5:1000");
    EXPECT_TRUE(LogsLockedKey(log.Text(), "method")) << log.Text();
}

// A lock given or lifted while the program runs reaches the views, also when no value changed.
TEST(LockedSettings, AChangedLockIsNotified)
{
    CLockedBackend backend({});
    CAppSettings s(backend.get());
    s.Load();
    CMaskRecorder rec;
    s.AddObserver(&rec);
    g_settings_backend_writable_changed(backend.get(), (CLockedBackend::SchemaPath() + "method").c_str());
    while (g_main_context_iteration(nullptr, false)) {
    }
    ASSERT_EQ(rec.masks.size(), 1u);
    EXPECT_EQ(rec.masks[0], CAppSettings::kChangeLocks);
}

} // namespace
