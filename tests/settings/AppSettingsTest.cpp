#include <atomic>
#include <functional>
#include <thread>

#include "SettingsFixture.h"
#include "settings/SettingNames.h"

namespace {

CardUID MakeUid(std::initializer_list<uint8_t> bytes)
{
    CardUID uid;
    for (uint8_t b : bytes)
        uid.bytes[uid.length++] = b;
    return uid;
}

MfPlusKey MakeKey(uint8_t first)
{
    MfPlusKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(first + i);
    return key;
}

struct SetterCase {
    const char* key;
    std::function<void(CAppSettings&)> set;
    const char* stored;
    uint32_t flag;
};

// One changed value per key: the key it lands in, its stored form and the flag it raises.
const std::vector<SetterCase>& SetterCases()
{
    static const std::vector<SetterCase> cases = {
        {"show-title-menu", [](CAppSettings& s) { s.SetShowTitleMenu(true); }, "true", 0},
        {"transfer-enabled", [](CAppSettings& s) { s.SetTransferEnabled(true); }, "true", 0},
        {"method", [](CAppSettings& s) { s.SetMethod(TM_CLIPBOARD); }, "'clipboard'", 0},
        {"format-id", [](CAppSettings& s) { s.SetFormatId(5000000000L); }, "5000000000", 0},
        {"save-transfer-info", [](CAppSettings& s) { s.SetSaveTransferInfo(false); }, "false", 0},
        {"edit-key-format", [](CAppSettings& s) { s.SetEditKeyFmt(EKF_EMMARINE); }, "'emmarine'", 0},
        {"filter-enabled", [](CAppSettings& s) { s.SetFilterEnabled(true); }, "true", 0x100},
        {"show-favorites", [](CAppSettings& s) { s.SetShowFavorites(false); }, "false", 0x100},
        {"show-regular", [](CAppSettings& s) { s.SetShowRegular(true); }, "true", 0x100},
        {"debug-write-log", [](CAppSettings& s) { s.SetDebugLog(true); }, "true", 0x1},
        {"debug-log-level", [](CAppSettings& s) { s.SetLogLevel(LOG_WARNING); }, "'warning'", 0x1},
        {"debug-clear-log", [](CAppSettings& s) { s.SetClearLog(false); }, "false", 0},
        {"search-ip", [](CAppSettings& s) { s.set_search_ip(true); }, "true", 0x2},
        {"two-stopbits", [](CAppSettings& s) { s.SetTwoStopBits(true); }, "true", 0x20},
        {"request-timeout", [](CAppSettings& s) { s.SetRequestTO(4000000000u); }, "4000000000", 0x20},
        {"request-attempts", [](CAppSettings& s) { s.SetRequestAttempts(-3); }, "-3", 0x20},
        {"kb-init-delay", [](CAppSettings& s) { s.SetKbInitDelay(500); }, "500", 0x200},
        {"kb-press-delay", [](CAppSettings& s) { s.SetKbPressDelay(20); }, "20", 0x200},
        {"kb-release-delay", [](CAppSettings& s) { s.SetKbReleaseDelay(30); }, "30", 0x200},
        {"read-mfc-enabled", [](CAppSettings& s) { s.SetReadMfCEnabled(true); }, "true", 0},
        {"read-mfc-sector", [](CAppSettings& s) { s.SetReadMfCSector(15); }, "15", 0},
        {"read-mfc-block", [](CAppSettings& s) { s.SetReadMfCBlock(2); }, "2", 0},
        {"read-mfc-by-key-b", [](CAppSettings& s) { s.SetReadMfCKeyB(true); }, "true", 0},
        {"read-mfc-by-mask", [](CAppSettings& s) { s.SetReadMfCMask(true); }, "true", 0},
        {"read-mfc-key", [](CAppSettings& s) { s.SetReadMfCKey(0xA0A1A2A3A4A5L); }, "176616078812325", 0},
        {"read-mfc-mask", [](CAppSettings& s) { s.SetReadMfCMask(0x5u); }, "5", 0},
        {"read-mfp-enabled", [](CAppSettings& s) { s.SetReadMfPEnabled(true); }, "true", 0},
        {"read-mfp-sector", [](CAppSettings& s) { s.SetReadMfPSector(31); }, "31", 0},
        {"read-mfp-block", [](CAppSettings& s) { s.SetReadMfPBlock(0); }, "0", 0},
        {"read-mfp-by-key-b", [](CAppSettings& s) { s.SetReadMfPKeyB(true); }, "true", 0},
        {"read-mfp-by-mask", [](CAppSettings& s) { s.SetReadMfPMask(true); }, "true", 0},
        {"read-mfp-key", [](CAppSettings& s) { s.SetReadMfPKey(MakeKey(0x10)); },
         "'1F1E1D1C1B1A19181716151413121110'", 0},
        {"read-mfp-mask", [](CAppSettings& s) { s.SetReadMfPMask(0x80000000u); }, "2147483648", 0},
        {"read-mfp-opentext", [](CAppSettings& s) { s.SetReadMfPOpenText(false); }, "false", 0},
        {"read-mful-enabled", [](CAppSettings& s) { s.SetReadMfUlEnabled(true); }, "true", 0},
        {"read-mful-page", [](CAppSettings& s) { s.SetReadMfUlPage(8); }, "8", 0},
        {"read-mful-count", [](CAppSettings& s) { s.SetReadMfUlCount(2); }, "2", 0},
        {"read-tmc-enabled", [](CAppSettings& s) { s.SetReadTmcEnabled(true); }, "true", 0},
        {"read-tmc-data", [](CAppSettings& s) { s.SetReadTmcData(true); }, "true", 0},
        {"read-tmc-block", [](CAppSettings& s) { s.SetReadTmcBlock(7); }, "7", 0},
        {"read-tmc-count", [](CAppSettings& s) { s.SetReadTmcCount(4); }, "4", 0},
        {"read-tmc-by-password", [](CAppSettings& s) { s.SetReadTmcPassword(true); }, "true", 0},
        {"read-tmc-password", [](CAppSettings& s) { s.SetReadTmcPassword(0xDEADBEEFu); }, "3735928559", 0},
        {"transferred", [](CAppSettings& s) { s.SetTransferCount(12); }, "12", 0},
        {"fmt-favorite-visible", [](CAppSettings& s) { s.set_fmt_favorite_visible(false); }, "false", 0},
        {"fmt-n-visible", [](CAppSettings& s) { s.set_fmt_n_visible(false); }, "false", 0},
        {"fmt-choice-visible", [](CAppSettings& s) { s.set_fmt_choice_visible(false); }, "false", 0},
        {"fmt-title-visible", [](CAppSettings& s) { s.set_fmt_title_visible(false); }, "false", 0},
        {"fmt-lastkey-visible", [](CAppSettings& s) { s.set_fmt_lastkey_visible(false); }, "false", 0},
        {"fmt-pattern-visible", [](CAppSettings& s) { s.set_fmt_pattern_visible(false); }, "false", 0},
        {"fmt-parameters-visible", [](CAppSettings& s) { s.set_fmt_parameters_visible(false); }, "false", 0},
    };
    return cases;
}

using Keys = std::vector<std::string>;

class AppSettingsTest : public SettingsFixture {
protected:
    CAppSettings m_Set;
    CMaskRecorder m_Rec;
};

TEST_F(AppSettingsTest, SchemaDefaultsAreTheInitialValues)
{
    CAppSettings loaded;
    loaded.Load();
    EXPECT_EQ(DescribeSettings(loaded), DescribeSettings(m_Set));
    EXPECT_EQ(MfPKeyToStr(m_Set.GetCardReadSettings().mfpKey), std::string(32, 'F'));
    EXPECT_EQ(m_Set.GetCardReadSettings().mfcKey, 0x5A17C3E9B240L);
}

TEST_F(AppSettingsTest, EachSetterWritesItsKeyAndRaisesItsFlagOnlyOnChange)
{
    m_Set.AddObserver(&m_Rec);
    for (const SetterCase& c : SetterCases()) {
        SCOPED_TRACE(c.key);
        CAppSettings s;
        s.AddObserver(&m_Rec);
        TakeWritten();
        c.set(s);
        EXPECT_EQ(TakeWritten(), Keys{c.key});
        EXPECT_EQ(Stored(c.key), c.stored);
        m_Rec.masks.clear();
        s.NotifyObservers();
        EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{c.flag});

        // The same value again: nothing written, nothing raised.
        c.set(s);
        EXPECT_EQ(TakeWritten(), Keys{});
        m_Rec.masks.clear();
        s.NotifyObservers();
        EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0u});
        m_pWatch->reset(c.key);
        TakeWritten();
    }
}

TEST_F(AppSettingsTest, PairedSettersWriteBothKeysWhenEitherChanges)
{
    m_Set.SetMainWndSize(-1, 600);
    EXPECT_EQ(TakeWritten(), (Keys{"mainwnd-width", "mainwnd-height"}));
    EXPECT_EQ(Stored("mainwnd-height"), "600");
    m_Set.SetMainWndSize(-1, 600);
    EXPECT_EQ(TakeWritten(), Keys{});

    m_Set.SetPort(PT_UNKNOWN, "/dev/ttyUSB0");
    EXPECT_EQ(TakeWritten(), (Keys{"port-type", "port-name"}));
    m_Set.SetPort(PT_COMPORT, "/dev/ttyUSB0");
    EXPECT_EQ(TakeWritten(), Keys{"port-type"});
    EXPECT_EQ(Stored("port-type"), "'comport'");
    EXPECT_EQ(Stored("port-name"), "'/dev/ttyUSB0'");
    m_Set.SetPort(PT_COMPORT, "/dev/ttyUSB0");
    EXPECT_EQ(TakeWritten(), Keys{});
}

TEST_F(AppSettingsTest, LastCardComparesTypeAndValidBytes)
{
    m_Set.AddObserver(&m_Rec);
    const CardUID uid = MakeUid({0x39, 0x30, 0x7B, 0x01, 0x00});
    m_Set.SetLastCard(CT_EM_MARINE, uid);
    EXPECT_EQ(TakeWritten(), (Keys{"card-type", "card-number"}));
    EXPECT_EQ(Stored("card-type"), "'Em-Marine'");
    EXPECT_EQ(Stored("card-number"), "'00017B3039'");
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x80});

    // Bytes past the length do not make a different card.
    CardUID same = uid;
    same.bytes[10] = 0xEE;
    m_Set.SetLastCard(CT_EM_MARINE, same);
    EXPECT_EQ(TakeWritten(), Keys{});
    m_Set.SetLastCard(CT_HID, uid);
    EXPECT_EQ(TakeWritten(), Keys{"card-type"});
    EXPECT_EQ(Stored("card-type"), "'HID'");
    CardUID shorter = uid;
    shorter.length = 4;
    m_Set.SetLastCard(CT_HID, shorter);
    EXPECT_EQ(Stored("card-number"), "'017B3039'");
}

TEST_F(AppSettingsTest, SeveralChangesDeliverOneMask)
{
    m_Set.AddObserver(&m_Rec);
    m_Set.SetFilterEnabled(true);
    m_Set.SetShowFavorites(false);
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x100});

    m_Rec.masks.clear();
    m_Set.SetKbPressDelay(1);
    m_Set.SetTwoStopBits(true);
    m_Set.SetLastCard(CT_DALLAS, MakeUid({1, 2, 3}));
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x200 | 0x20 | 0x80});
}

TEST_F(AppSettingsTest, WithoutSaveTransferInfoCounterAndCardStayInMemory)
{
    m_Set.AddObserver(&m_Rec);
    m_Set.SetSaveTransferInfo(false);
    TakeWritten();
    m_Set.SetTransferCount(3);
    m_Set.SetLastCard(CT_HID, MakeUid({0xAA, 0xBB}));
    EXPECT_EQ(TakeWritten(), Keys{});
    EXPECT_EQ(m_Set.GetTransferCount(), 3u);
    EXPECT_EQ(CardUidToStr(m_Set.GetLastCardUid()), "BBAA");
    m_Set.NotifyObservers();
    EXPECT_EQ(m_Rec.masks, std::vector<uint32_t>{0x80});

    CAppSettings next;
    next.Load();
    EXPECT_EQ(next.GetTransferCount(), 0u);
    EXPECT_EQ(next.GetLastCardType(), CT_NONE);
    EXPECT_EQ(next.GetLastCardUid().length, 0);
}

TEST_F(AppSettingsTest, SwitchingSaveTransferInfoOnStoresWhatIsShownNow)
{
    m_Set.SetTransferCount(1);
    m_Set.SetLastCard(CT_HID, MakeUid({0x01}));
    m_Set.SetSaveTransferInfo(false);
    m_Set.SetTransferCount(9);
    m_Set.SetLastCard(CT_DALLAS, MakeUid({0x09, 0x08}));
    EXPECT_FALSE(m_Set.IsModified());
    m_Set.SetSaveTransferInfo(true);
    EXPECT_TRUE(m_Set.IsModified());
    EXPECT_EQ(Stored("transferred"), "9");
    EXPECT_EQ(Stored("card-type"), "'Dallas'");
    EXPECT_EQ(Stored("card-number"), "'0809'");
    m_Set.Save();
    EXPECT_FALSE(m_Set.IsModified());
}

TEST_F(AppSettingsTest, LoadSkipsTransferInfoWhenSavingIsOff)
{
    m_pWatch->set_uint("transferred", 44);
    m_pWatch->set_string("card-type", "HID");
    m_pWatch->set_string("card-number", "0102");
    m_pWatch->set_boolean("save-transfer-info", false);
    m_Set.Load();
    EXPECT_EQ(m_Set.GetTransferCount(), 0u);
    EXPECT_EQ(m_Set.GetLastCardType(), CT_NONE);

    m_pWatch->set_boolean("save-transfer-info", true);
    m_Set.Load();
    EXPECT_EQ(m_Set.GetTransferCount(), 44u);
    EXPECT_EQ(m_Set.GetLastCardType(), CT_HID);
    EXPECT_EQ(CardUidToStr(m_Set.GetLastCardUid()), "0102");
}

TEST_F(AppSettingsTest, UnknownStoredNamesLeaveTheValueUnchanged)
{
    struct Case {
        const char* key;
        const char* text;
        std::function<std::string(const CAppSettings&)> get;
        const char* expected;
    };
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
        m_pWatch->reset(c.key);
    }
}

TEST_F(AppSettingsTest, EverySetValueLoadsBack)
{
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
    EXPECT_NE(DescribeSettings(loaded), DescribeSettings(CAppSettings()));
}

TEST_F(AppSettingsTest, ReadingThreadSeesWholeValues)
{
    // Every key the GUI thread sets has all bytes alike; a copy torn by a concurrent
    // write would mix them.
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0};
    std::atomic<long> copies{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const SCardReadSettings r = m_Set.GetCardReadSettings();
            for (uint8_t b : r.mfpKey)
                if (b != r.mfpKey[0])
                    ++torn;
            ++copies;
        }
    });
    MfPlusKey a;
    a.fill(0x11);
    MfPlusKey b;
    b.fill(0xEE);
    for (int i = 0; i < 20000; ++i)
        m_Set.SetReadMfPKey(i % 2 ? b : a);
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(m_Set.GetCardReadSettings().mfpKey, b);
}

} // namespace
