/*
 * Checks CAppSettings against the settings store the fixture sets up: schema defaults, which keys
 * each setter writes, which change flags reach observers, how the transfer counter and last card
 * are kept or held back by save-transfer-info and the write delay, and how stored values that are
 * out of range or unknown are taken on Load. Tests change values through setters and then read the
 * store back with Stored and TakeWritten, or they write the store through m_pWatch and load a
 * fresh object. Change flags gather in the object, and each NotifyObservers call hands them to the
 * recorder as one mask.
 */
#include <algorithm>
#include <functional>

#include "SettingsFixture.h"
#include "SetterCases.h"
#include "settings/SettingNames.h"

namespace {

using Keys = std::vector<std::string>;

// Each test gets one settings object on the fixture's store and a recorder whose masks vector
// gathers, in order, every mask delivered to it.
class AppSettingsTest : public SettingsFixture {
protected:
    CAppSettings m_Set;
    CMaskRecorder m_Rec;
};

TEST_F(AppSettingsTest, SchemaDefaultsAreTheInitialValues)
{
    // A fresh object loaded from an untouched store must describe itself the same as one that was
    // never loaded, so the constructor's values equal the schema defaults.
    CAppSettings loaded;
    loaded.Load();
    EXPECT_EQ(DescribeSettings(loaded), DescribeSettings(m_Set));
    // The MIFARE Plus key default prints as 32 F digits, so each of its 16 bytes is 0xFF.
    EXPECT_EQ(MfPKeyToStr(m_Set.GetCardReadSettings().mfpKey), std::string(32, 'F'));
    EXPECT_EQ(m_Set.GetCardReadSettings().mfcKey, 0x5A17C3E9B240L);
}

TEST_F(AppSettingsTest, EachSetterWritesItsKeyAndRaisesItsFlagOnlyOnChange)
{
    m_Set.AddObserver(&m_Rec);
    for (const SetterCase& c : SetterCases()) {
        SCOPED_TRACE(c.key);
        // Each case gets a fresh object so that no earlier case can already hold its value, which
        // would keep the setter from writing anything.
        CAppSettings s;
        s.AddObserver(&m_Rec);
        // Drains the written-key list so that only this setter's writes are counted.
        TakeWritten();
        EXPECT_TRUE(c.set(s));
        EXPECT_EQ(TakeWritten(), Keys{c.key});
        // Stored gives the GVariant text of the key, and the case says what that text must be.
        EXPECT_EQ(Stored(c.key), c.stored);
        m_Rec.masks.clear();
        // NotifyObservers hands over the gathered flags as one mask and clears them; each case
        // names the single flag its setter raises.
        s.NotifyObservers();
        EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{c.flag});

        // The same value again: nothing written, nothing raised, and the value counts as stored.
        EXPECT_TRUE(c.set(s));
        EXPECT_EQ(TakeWritten(), Keys{});
        m_Rec.masks.clear();
        s.NotifyObservers();
        // With nothing gathered, the observer is still called once, with mask 0.
        EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0u});
        // Resets the key so the next case starts from the default, then drains the reset's own
        // write.
        m_pWatch->reset(c.key);
        TakeWritten();
    }
}

TEST_F(AppSettingsTest, PairedSettersWriteBothKeysWhenEitherChanges)
{
    // A change to either dimension writes both keys together, so the stored width and height are
    // always set as a pair.
    m_Set.SetMainWndSize(-1, 600);
    EXPECT_EQ(TakeWritten(), (Keys{"mainwnd-width", "mainwnd-height"}));
    EXPECT_EQ(Stored("mainwnd-height"), "600");
    m_Set.SetMainWndSize(-1, 600);
    EXPECT_EQ(TakeWritten(), Keys{});

    m_Set.SetPort(PT_UNKNOWN, "/dev/ttyUSB0");
    EXPECT_EQ(TakeWritten(), (Keys{"port-type", "port-name"}));
    m_Set.SetPort(PT_COMPORT, "/dev/ttyUSB0");
    // Unlike the window size, the port writes only the key that changed, so a type change alone
    // leaves port-name as it was.
    EXPECT_EQ(TakeWritten(), Keys{"port-type"});
    // Enums are stored by name and strings are quoted, as GVariant text shows them.
    EXPECT_EQ(Stored("port-type"), "'comport'");
    EXPECT_EQ(Stored("port-name"), "'/dev/ttyUSB0'");
    m_Set.SetPort(PT_COMPORT, "/dev/ttyUSB0");
    EXPECT_EQ(TakeWritten(), Keys{});
}

TEST_F(AppSettingsTest, LastCardComparesTypeAndValidBytes)
{
    m_Set.AddObserver(&m_Rec);
    // The stored number prints the bytes from last to first, so 39 30 7B 01 00 becomes 00017B3039.
    const CardUID uid = MakeUid({0x39, 0x30, 0x7B, 0x01, 0x00});
    m_Set.SetLastCard(CT_EM_MARINE, uid);
    EXPECT_EQ(TakeWritten(), (Keys{"card-type", "card-number"}));
    EXPECT_EQ(Stored("card-type"), "'Em-Marine'");
    EXPECT_EQ(Stored("card-number"), "'00017B3039'");
    m_Set.NotifyObservers();
    // A last-card change raises the single flag 0x80.
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x80});

    // Bytes past the length do not make a different card.
    CardUID same = uid;
    same.bytes[10] = 0xEE;
    m_Set.SetLastCard(CT_EM_MARINE, same);
    EXPECT_EQ(TakeWritten(), Keys{});
    // The same bytes with another type rewrite only card-type.
    m_Set.SetLastCard(CT_HID, uid);
    EXPECT_EQ(TakeWritten(), Keys{"card-type"});
    EXPECT_EQ(Stored("card-type"), "'HID'");
    CardUID shorter = uid;
    // Length 4 drops the trailing 0x00 byte, so the number loses its leading 00 and becomes
    // 017B3039.
    shorter.length = 4;
    m_Set.SetLastCard(CT_HID, shorter);
    EXPECT_EQ(Stored("card-number"), "'017B3039'");
}

TEST_F(AppSettingsTest, SeveralChangesDeliverOneMask)
{
    m_Set.AddObserver(&m_Rec);
    // Flags raised between two notifications are ORed together, so these two filter setters give a
    // single 0x100 mask.
    m_Set.SetFilterEnabled(true);
    m_Set.SetShowFavorites(false);
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x100});

    m_Rec.masks.clear();
    m_Set.SetKbPressDelay(1);
    m_Set.SetTwoStopBits(true);
    m_Set.SetLastCard(CT_DALLAS, MakeUid({1, 2, 3}));
    m_Set.NotifyObservers();
    // Three setters from different groups give one call carrying all three flags, not three calls.
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x200 | 0x20 | 0x80});

    // Card-reading changes are handed over as one set: one flag, and a copy taken before
    // keeps what it had.
    m_Rec.masks.clear();
    const SCardReadSettings before = m_Set.GetCardReadSettings();
    m_Set.SetReadMfCEnabled(true);
    m_Set.SetReadMfPKey(MakeKey(0x40));
    m_Set.SetReadTmcCount(3);
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{CAppSettings::kChangeCardRead});
    EXPECT_FALSE(before.mfcEnabled);
    const SCardReadSettings after = m_Set.GetCardReadSettings();
    EXPECT_TRUE(after.mfcEnabled);
    EXPECT_EQ(after.mfpKey, MakeKey(0x40));
    EXPECT_EQ(after.tmcCount, 3);
}

TEST_F(AppSettingsTest, WithoutSaveTransferInfoCounterAndCardStayInMemory)
{
    m_Set.AddObserver(&m_Rec);
    // Saving is switched off first, and its own write of save-transfer-info is drained so that
    // only the later writes are checked.
    m_Set.SetSaveTransferInfo(false);
    TakeWritten();
    m_Set.SetTransferCount(3);
    m_Set.SetLastCard(CT_HID, MakeUid({0xAA, 0xBB}));
    // The counter and the card change in memory but write no keys.
    EXPECT_EQ(TakeWritten(), Keys{});
    EXPECT_EQ(m_Set.GetTransferCount(), 3u);
    EXPECT_EQ(CardUidToStr(m_Set.GetLastCardUid()), "BBAA");
    m_Set.NotifyObservers();
    // The card change still raises 0x80, and the counter adds no flag of its own.
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x80});

    // A fresh object loads counter 0 and no card, because nothing from this run reached the store.
    CAppSettings next;
    next.Load();
    EXPECT_EQ(next.GetTransferCount(), 0u);
    EXPECT_EQ(next.GetLastCardType(), CT_NONE);
    EXPECT_EQ(next.GetLastCardUid().length, 0);
}

// A flood of cards sets the counter and the last card hundreds of times a second; the store takes
// them at most once per delay, and nothing is lost when the program ends.
TEST_F(AppSettingsTest, CardStateIsWrittenAtMostOncePerDelayAndWhollyAtExit)
{
    {
        CAppSettings s;
        s.Load();
        s.AddObserver(&m_Rec);
        // The loop below finishes far inside this 200 ms delay, so every set value is held back
        // rather than written.
        s.SetStateWriteDelay(std::chrono::milliseconds(200));
        TakeWritten();
        for (unsigned n = 1; n <= 500; ++n) {
            EXPECT_TRUE(s.SetTransferCount(n));
            EXPECT_TRUE(s.SetLastCard(CT_EM_MARINE, MakeUid({static_cast<uint8_t>(n), 0x01})));
            EXPECT_TRUE(s.SetLastTransfer(1765000000 + n, std::to_string(n)));
        }
        EXPECT_EQ(TakeWritten(), Keys{}) << "nothing written before the delay is over";
        EXPECT_EQ(s.GetTransferCount(), 500u) << "the values themselves change at once";
        s.NotifyObservers();
        EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x80}) << "and their change is delivered at once";

        // The held write is done from the main loop, so the loop is pumped for twice the delay.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until)
            Pump();
        Keys written = TakeWritten();
        // The order of the held keys is not checked, so they are sorted first.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (Keys{"card-number", "card-type", "transfer-key", "transfer-time", "transferred"}));
        EXPECT_EQ(Stored("transferred"), "500");
        // The 500th card's first byte is 500 cut to uint8_t, 0xF4; printed last byte first with
        // 0x01, that gives 01F4.
        EXPECT_EQ(Stored("card-number"), "'01F4'");

        // Both values wait under the delay, so the store still holds 500 when the stale 499 below
        // arrives.
        s.SetTransferCount(501);
        s.SetLastTransfer(1765000501, "501");
        // The store telling of an older value (as dconf's late echo of an earlier write does)
        // while the new one waits.
        m_pWatch->set_uint("transferred", 499);
        Pump();
        EXPECT_EQ(s.GetTransferCount(), 501u) << "a waiting write was taken back";
    }
    // Destroyed before the delay was over: the last values are stored all the same.
    EXPECT_EQ(Stored("transferred"), "501");
    // The held transfer key is stored at destruction, just like the counter.
    EXPECT_EQ(Stored("transfer-key"), "'501'");
}

TEST_F(AppSettingsTest, SwitchingSaveTransferInfoOnStoresWhatIsShownNow)
{
    // With saving on and no delay set, these values reach the store at once.
    m_Set.SetTransferCount(1);
    m_Set.SetLastCard(CT_HID, MakeUid({0x01}));
    m_Set.SetSaveTransferInfo(false);
    m_Set.SetTransferCount(9);
    m_Set.SetLastCard(CT_DALLAS, MakeUid({0x09, 0x08}));
    // While saving is off, these changes leave nothing unsaved.
    EXPECT_FALSE(m_Set.IsModified());
    // Switching saving on writes the values of this run, 9 and the Dallas card, over those stored
    // before it went off.
    m_Set.SetSaveTransferInfo(true);
    EXPECT_TRUE(m_Set.IsModified());
    EXPECT_EQ(Stored("transferred"), "9");
    EXPECT_EQ(Stored("card-type"), "'Dallas'");
    EXPECT_EQ(Stored("card-number"), "'0809'");
    // Save clears the modified state.
    m_Set.Save();
    EXPECT_FALSE(m_Set.IsModified());
}

TEST_F(AppSettingsTest, LoadSkipsTransferInfoWhenSavingIsOff)
{
    // Seeds the store the way an earlier run with saving on would leave it, and then turns saving
    // off.
    m_pWatch->set_uint("transferred", 44);
    m_pWatch->set_string("card-type", "HID");
    m_pWatch->set_string("card-number", "0102");
    m_pWatch->set_boolean("save-transfer-info", false);
    // Fresh objects, as at a start: a running one follows the store and, when saving is switched
    // on, stores the values of its own run.
    {
        CAppSettings off;
        off.Load();
        // With saving off, Load ignores the stored counter and card.
        EXPECT_EQ(off.GetTransferCount(), 0u);
        EXPECT_EQ(off.GetLastCardType(), CT_NONE);
    }

    m_pWatch->set_boolean("save-transfer-info", true);
    CAppSettings on;
    // With saving on, the same stored values are loaded.
    on.Load();
    EXPECT_EQ(on.GetTransferCount(), 44u);
    EXPECT_EQ(on.GetLastCardType(), CT_HID);
    EXPECT_EQ(CardUidToStr(on.GetLastCardUid()), "0102");
}

TEST_F(AppSettingsTest, LastTransferIsKeptForTheNextStartOnlyWhileSaving)
{
    // While saving is on, the time and key of the last transfer are written at once.
    m_Set.SetLastTransfer(1765000000, "123,12345");
    EXPECT_EQ(Stored("transfer-time"), "1765000000");
    EXPECT_EQ(Stored("transfer-key"), "'123,12345'");
    {
        CAppSettings next;
        next.Load();
        EXPECT_EQ(next.GetLastTransferTime(), 1765000000);
        EXPECT_EQ(next.GetLastTransferKey(), "123,12345");
    }

    m_Set.SetSaveTransferInfo(false);
    // With saving off, the new key is shown but the store keeps the old one.
    m_Set.SetLastTransfer(1765000100, "555");
    EXPECT_EQ(m_Set.GetLastTransferKey(), "555");
    EXPECT_EQ(Stored("transfer-key"), "'123,12345'");
    m_Set.SetSaveTransferInfo(true);
    EXPECT_EQ(Stored("transfer-time"), "1765000100") << "what is shown now is what the next start shows";
    EXPECT_EQ(Stored("transfer-key"), "'555'");
}

TEST_F(AppSettingsTest, StoredWindowSizesAreBroughtWithinWhatTheWindowTakes)
{
    // Stored sizes below 1 load as -1, the same as a stored -1; values from 1 to 16384 load
    // unchanged, and larger ones load as 16384.
    const struct {
        int stored;
        int loaded;
    } cases[] = {{-1, -1}, {-5, -1}, {0, -1}, {1, 1}, {800, 800}, {16384, 16384}, {1000000, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        m_pWatch->set_int("mainwnd-width", c.stored);
        m_pWatch->set_int("mainwnd-height", c.stored);
        CAppSettings loaded;
        loaded.Load();
        EXPECT_EQ(loaded.GetMainWndWidth(), c.loaded);
        EXPECT_EQ(loaded.GetMainWndHeight(), c.loaded);
    }
}

TEST_F(AppSettingsTest, UnknownStoredNamesLeaveTheValueUnchanged)
{
    struct Case {
        const char* key;
        const char* text;
        std::function<std::string(const CAppSettings&)> get;
        const char* expected;
    };
    // Names must match exactly, case included: 'dec' is taken but 'Dec' keeps hex. An unknown or
    // miscased name keeps the value the fresh object already had, a card-type name not listed
    // gives 0, and a short hex MIFARE Plus key is padded with leading zeros.
    const Case cases[] = {
        {"edit-key-format", "dec", [](const CAppSettings& s) { return EditKeyFormatToStr(s.GetEditKeyFmt()); }, "dec"},
        {"edit-key-format", "Dec", [](const CAppSettings& s) { return EditKeyFormatToStr(s.GetEditKeyFmt()); }, "hex"},
        {"port-type", "proxy", [](const CAppSettings& s) { return PortTypeToStr(s.GetPortType()); }, "proxy"},
        {"port-type", "usb", [](const CAppSettings& s) { return PortTypeToStr(s.GetPortType()); }, "unknown"},
        {"method", "Clipboard", [](const CAppSettings& s) { return MethodToStr(s.GetMethod()); }, "keyboard"},
        {"debug-log-level", "info", [](const CAppSettings& s) { return LogLevelToStr(s.GetLogLevel()); }, "info"},
        {"debug-log-level", "verbose", [](const CAppSettings& s) { return LogLevelToStr(s.GetLogLevel()); }, "debug"},
        {"card-type", "Nonsense", [](const CAppSettings& s) { return std::to_string(s.GetLastCardType()); }, "0"},
        {"card-type", "Mifare ProX", [](const CAppSettings& s) { return std::to_string(s.GetLastCardType()); }, "22"},
        {"read-mfp-key", "not hex",
         [](const CAppSettings& s) { return MfPKeyToStr(s.GetCardReadSettings().mfpKey); },
         "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"read-mfp-key", "0A0B", [](const CAppSettings& s) { return MfPKeyToStr(s.GetCardReadSettings().mfpKey); },
         "00000000000000000000000000000A0B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        m_pWatch->set_string(c.key, c.text);
        CAppSettings s;
        s.Load();
        EXPECT_EQ(c.get(s), c.expected);
        // Resets the key so the next case loads defaults.
        m_pWatch->reset(c.key);
    }
}

TEST_F(AppSettingsTest, BoundsOutsideTheSchemaRangeAreStoredAsTheNearestBound)
{
    // GSettings refuses a value outside a key's range outright; the operator's wish is the bound.
    const struct {
        std::function<bool(CAppSettings&)> set;
        const char* key;
        const char* stored;
    } cases[] = {
        {[](CAppSettings& s) { return s.SetJournalKeepDays(0); }, "journal-keep-days", "1"},
        {[](CAppSettings& s) { return s.SetJournalKeepDays(100000); }, "journal-keep-days", "36500"},
        {[](CAppSettings& s) { return s.SetJournalMaxRows(0); }, "journal-max-rows", "1"},
        {[](CAppSettings& s) { return s.SetJournalMaxRows(4000000000u); }, "journal-max-rows", "10000000"},
        {[](CAppSettings& s) { return s.SetRepeatGuardSeconds(0); }, "repeat-guard-seconds", "1"},
        {[](CAppSettings& s) { return s.SetRepeatGuardSeconds(61); }, "repeat-guard-seconds", "60"},
    };
    // A fresh object for each case means the bound always differs from the value it holds, so the
    // setter writes; it still returns true even though it stored the bound instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.stored);
        CAppSettings s;
        EXPECT_TRUE(c.set(s));
        EXPECT_EQ(Stored(c.key), c.stored);
        m_pWatch->reset(c.key);
    }
}

TEST_F(AppSettingsTest, EverySetValueLoadsBack)
{
    // All table setters are applied to one object, so a single description compares every key at
    // once.
    for (const SetterCase& c : SetterCases())
        c.set(m_Set);
    // Saving was switched off by the table; switch it on so that counter and card are kept too.
    m_Set.SetSaveTransferInfo(true);
    m_Set.SetMainWndSize(1024, 700);
    m_Set.SetPort(PT_CCID, "ACS ACR122U 00 00");
    m_Set.SetLastCard(CT_MF_CLASSIC_1K, MakeUid({0xDE, 0xAD, 0xBE, 0xEF}));
    CAppSettings loaded;
    loaded.Load();
    EXPECT_EQ(DescribeSettings(loaded), DescribeSettings(m_Set));
    // Guards against the comparison passing only because both sides still hold defaults.
    EXPECT_NE(DescribeSettings(loaded), DescribeSettings(CAppSettings()));
}

} // namespace
