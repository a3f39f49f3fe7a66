/*
 * Exercises CSettingsDialog against the fixture's Gio::Settings (m_settings) and the global
 * g_AppSet. Tests operate controls by widget name, press apply, ok or cancel, and check the keys
 * written, their stored values, observer notifications, messages and widget states. Every changed
 * key is recorded into m_Written through signal_changed. TakeWritten runs the main loop briefly
 * before draining that record, and ResetSettings returns every schema key to its default with a
 * fresh g_AppSet. Some tests replace g_AppSet with one backed by a locked backend or an
 * administrator's dconf database to reach refused and locked keys.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/notebook.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/spinbutton.h>

#include "CAdminDconf.h"
#include "CLockedSettingsBackend.h"
#include "CScopedEnv.h"
#include "DialogTestSupport.h"
#include "ui/widgets/CPeekEntry.h"
#include "ui/widgets/LockedSetting.h"
#include "ui/dialogs/CSettingsDialog.h"

namespace {

using namespace dialogtest;
using Keys = std::vector<std::string>;

// Counts the notifications of the settings.
class CNotifyCounter : public CAppSettingsObserver {
public:
    // Keeps every mask in call order, so tests can count notifications and see a mask of 0.
    void OnAppSettingsChanged(uint32_t mask) override { masks.push_back(mask); }
    std::vector<uint32_t> masks;
};

class SettingsDialogTest : public CDialogTest {
protected:
    void SetUp() override
    {
        CDialogTest::SetUp();
        // The main loop runs before the recorder is connected, so changes still pending from the
        // base setup are not recorded as writes.
        RunFor(std::chrono::milliseconds(10));
        m_settings->signal_changed().connect([this](const Glib::ustring& key) { m_Written.push_back(key); });
    }

    void TearDown() override
    {
        m_pDialog.reset();
        CDialogTest::TearDown();
    }

    CSettingsDialog& Open()
    {
        m_pDialog = std::make_unique<CSettingsDialog>(*m_pParent);
        m_pDialog->present();
        return *m_pDialog;
    }

    // Every key back at its default, read by fresh settings.
    void ResetSettings()
    {
        // The dialog is destroyed first so it does not react to the keys being reset underneath
        // it.
        m_pDialog.reset();
        const auto schema = Gio::SettingsSchemaSource::get_default()->lookup(CAppSettings::kSchemaId, true);
        for (const auto& key : schema->list_keys())
            m_settings->reset(key);
        // A new CAppSettings is built and loaded so that g_AppSet holds the defaults just
        // restored, not values cached from the previous case.
        g_AppSet = std::make_unique<CAppSettings>();
        g_AppSet->Load();
        // Discards the change signals the resets themselves produced, so they are not counted
        // against the next case.
        TakeWritten();
    }

    // Shorthand for Find on the current dialog, so Open must have been called first.
    template <class T>
    T& W(const std::string& name)
    {
        return Find<T>(*m_pDialog, name);
    }

    // What the operator does to the named control: ticks ("on"/"off") a check button, types a
    // number into a spin button, picks an item of a drop-down or types text into an entry.
    void Operate(const std::string& name, const std::string& value)
    {
        // Dispatches on the widget's class. A drop-down value is the item index written as a
        // number. A name that matches none of these classes records a failure and the test goes
        // on.
        Gtk::Widget* widget = FindNamed(*m_pDialog, name);
        if (auto* spin = dynamic_cast<Gtk::SpinButton*>(widget))
            spin->set_value(std::stod(value));
        else if (auto* check = dynamic_cast<Gtk::CheckButton*>(widget))
            check->set_active(value == "on");
        else if (auto* dropDown = dynamic_cast<Gtk::DropDown*>(widget))
            dropDown->set_selected(static_cast<guint>(std::stoul(value)));
        else if (auto* entry = dynamic_cast<Gtk::Entry*>(widget))
            entry->set_text(value);
        else
            ADD_FAILURE() << "no control \"" << name << "\"";
    }

    bool ApplySensitive() { return W<Gtk::Button>("apply").get_sensitive(); }
    void Press(const char* button) { Click(W<Gtk::Button>(button)); }

    // The short loop run lets pending change signals reach m_Written before it is copied and
    // cleared. Without it, a write made just before could be missed.
    Keys TakeWritten()
    {
        RunFor(std::chrono::milliseconds(5));
        Keys keys(m_Written.begin(), m_Written.end());
        m_Written.clear();
        return keys;
    }

    // Prints the GVariant without type annotations. Strings therefore come back quoted, as in
    // 'warning', while numbers and booleans come back bare.
    std::string Stored(const std::string& key)
    {
        Glib::VariantBase value;
        m_settings->get_value(key, value);
        return value.print(false);
    }

    std::unique_ptr<CSettingsDialog> m_pDialog;
    std::vector<Glib::ustring> m_Written;
};

// control is a widget name and key a settings key; they differ for the mask rows, where 32 check
// buttons each change one bit of a single key. stored is the text Stored must return afterwards.
// Where it differs from value, as with journal-keep-days 0 stored as 1 or journal-max-rows
// 99999999 stored as 10000000, the row records what the control does with the input.
struct SRoundTrip {
    const char* control;
    const char* value;
    const char* key;
    const char* stored;
    // What an entry shows once applied; null for other controls.
    const char* shown;
};

// One change from the defaults per setting of the dialog.
const SRoundTrip kRoundTrips[] = {
    {"search-ip", "on", "search-ip", "true", nullptr},
    {"two-stopbits", "on", "two-stopbits", "true", nullptr},
    {"request-timeout", "1500", "request-timeout", "1500", nullptr},
    {"request-attempts", "7", "request-attempts", "7", nullptr},
    {"debug-write-log", "on", "debug-write-log", "true", nullptr},
    {"debug-log-level", "1", "debug-log-level", "'warning'", nullptr},
    {"debug-clear-log", "off", "debug-clear-log", "false", nullptr},
    {"show-title-menu", "on", "show-title-menu", "true", nullptr},
    {"save-transfer-info", "off", "save-transfer-info", "false", nullptr},
    {"sound-success", "on", "sound-success", "true", nullptr},
    {"sound-failure", "off", "sound-failure", "false", nullptr},
    {"notify-failure", "off", "notify-failure", "false", nullptr},
    {"repeat-guard", "on", "repeat-guard", "true", nullptr},
    {"repeat-guard-seconds", "10", "repeat-guard-seconds", "10", nullptr},
    {"kb-init-delay", "450", "kb-init-delay", "450", nullptr},
    {"kb-press-delay", "25", "kb-press-delay", "25", nullptr},
    {"kb-release-delay", "2147483647", "kb-release-delay", "2147483647", nullptr},
    {"keyboard-layout", "de(nodeadkeys)", "keyboard-layout", "'de(nodeadkeys)'", "de(nodeadkeys)"},
    {"paste-shortcut", "1", "paste-shortcut", "'shift-insert'", nullptr},
    {"journal-keep-days", "400", "journal-keep-days", "400", nullptr},
    {"journal-keep-days", "0", "journal-keep-days", "1", nullptr},
    {"journal-max-rows", "2500", "journal-max-rows", "2500", nullptr},
    {"journal-max-rows", "99999999", "journal-max-rows", "10000000", nullptr},
    {"journal-keep-keys", "off", "journal-keep-keys", "false", nullptr},
    {"read-mfc-enabled", "on", "read-mfc-enabled", "true", nullptr},
    {"read-mfc-sector", "33", "read-mfc-sector", "33", nullptr},
    {"read-mfc-block", "2", "read-mfc-block", "2", nullptr},
    {"read-mfc-by-key-b", "on", "read-mfc-by-key-b", "true", nullptr},
    {"read-mfc-by-mask", "on", "read-mfc-by-mask", "true", nullptr},
    {"read-mfc-key", "a0a1a2a3a4a5", "read-mfc-key", "176616078812325", "A0A1A2A3A4A5"},
    {"read-mfc-key", " 7 ", "read-mfc-key", "7", "000000000007"},
    {"read-mfc-mask-1", "off", "read-mfc-mask", "4294967294", nullptr},
    {"read-mfc-mask-32", "off", "read-mfc-mask", "2147483647", nullptr},
    {"read-mfp-enabled", "on", "read-mfp-enabled", "true", nullptr},
    {"read-mfp-sector", "31", "read-mfp-sector", "31", nullptr},
    {"read-mfp-block", "3", "read-mfp-block", "3", nullptr},
    {"read-mfp-by-key-b", "on", "read-mfp-by-key-b", "true", nullptr},
    {"read-mfp-by-mask", "on", "read-mfp-by-mask", "true", nullptr},
    {"read-mfp-key", "00112233445566778899aabbccddeeff", "read-mfp-key", "'00112233445566778899AABBCCDDEEFF'",
     "00112233445566778899AABBCCDDEEFF"},
    {"read-mfp-key", "1F", "read-mfp-key", "'0000000000000000000000000000001F'", "0000000000000000000000000000001F"},
    {"read-mfp-mask-2", "off", "read-mfp-mask", "4294967293", nullptr},
    {"read-mfp-opentext", "off", "read-mfp-opentext", "false", nullptr},
    {"read-mful-enabled", "on", "read-mful-enabled", "true", nullptr},
    {"read-mful-page", "9", "read-mful-page", "9", nullptr},
    {"read-mful-count", "3", "read-mful-count", "4", nullptr},
    {"read-tmc-enabled", "on", "read-tmc-enabled", "true", nullptr},
    {"read-tmc-data", "on", "read-tmc-data", "true", nullptr},
    {"read-tmc-block", "6", "read-tmc-block", "6", nullptr},
    {"read-tmc-count", "2", "read-tmc-count", "3", nullptr},
    {"read-tmc-by-password", "on", "read-tmc-by-password", "true", nullptr},
    {"read-tmc-password", "deadBEEF", "read-tmc-password", "3735928559", "DEADBEEF"},
};

// Every row starts from defaults. One change must make Apply sensitive, write exactly that row's
// key, notify observers once and leave OK nothing to write. For example, the Mifare Classic key is
// stored as an integer: a0a1a2a3a4a5 becomes 176616078812325 and is shown back as A0A1A2A3A4A5.
// Unticking mask row 1 clears bit 0 of 4294967295, giving 4294967294, and row 32 clears bit 31,
// giving 2147483647.
TEST_F(SettingsDialogTest, EachControlAppliesToItsKeyAlone)
{
    for (const SRoundTrip& c : kRoundTrips) {
        SCOPED_TRACE(std::string(c.control) + " = " + c.value);
        ResetSettings();
        CSettingsDialog& dialog = Open();
        CNotifyCounter counter;
        // The counter lives only for this iteration, so it is removed again before going out of
        // scope.
        g_AppSet->AddObserver(&counter);
        EXPECT_FALSE(ApplySensitive());

        Operate(c.control, c.value);
        EXPECT_TRUE(ApplySensitive());
        Press("apply");
        EXPECT_EQ(TakeWritten(), Keys{c.key});
        EXPECT_EQ(Stored(c.key), c.stored);
        EXPECT_EQ(counter.masks.size(), 1u) << "one notification per Apply";
        EXPECT_EQ(dialog.GetMessageDialog(), nullptr) << MessageText(dialog.GetMessageDialog());
        EXPECT_FALSE(ApplySensitive());
        EXPECT_TRUE(dialog.get_visible());
        if (c.shown) {
            EXPECT_EQ(W<Gtk::Entry>(c.control).get_text(), c.shown);
        }

        // Nothing left to apply: OK only closes.
        Press("ok");
        EXPECT_FALSE(dialog.get_visible());
        EXPECT_EQ(TakeWritten(), Keys{});
        g_AppSet->RemoveObserver(&counter);
    }
}

// Apply follows whether any control differs from the settings, not whether anything was touched.
// Putting search-ip back off, or kb-press-delay back to 10, greys Apply again. Text that does not
// parse still counts as a difference. Unticking mask row 5 clears bit 4, which stores 0xFFFFFFEF =
// 4294967279.
TEST_F(SettingsDialogTest, ApplyIsSensitiveWhileSomethingDiffersFromTheSettings)
{
    Open();
    EXPECT_FALSE(ApplySensitive());
    Operate("search-ip", "on");
    EXPECT_TRUE(ApplySensitive());
    Operate("search-ip", "off");
    EXPECT_FALSE(ApplySensitive()) << "changed back";
    Operate("kb-press-delay", "11");
    EXPECT_TRUE(ApplySensitive());
    Operate("kb-press-delay", "10");
    EXPECT_FALSE(ApplySensitive());
    Operate("read-tmc-password", "not hex");
    EXPECT_TRUE(ApplySensitive()) << "the operator must be able to learn that the entry is refused";
    Operate("read-tmc-password", "0");
    EXPECT_FALSE(ApplySensitive());
    Operate("read-mfc-mask-5", "off");
    EXPECT_TRUE(ApplySensitive());
    Press("apply");
    EXPECT_FALSE(ApplySensitive());
    EXPECT_EQ(Stored("read-mfc-mask"), "4294967279");
}

// Makes every change in kRoundTrips, then leaves through Cancel or by closing the window. Neither
// way may write a key or notify an observer.
TEST_F(SettingsDialogTest, CancelAndClosingStoreNothing)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "window closed" : "Cancel");
        ResetSettings();
        CSettingsDialog& dialog = Open();
        CNotifyCounter counter;
        g_AppSet->AddObserver(&counter);
        for (const SRoundTrip& c : kRoundTrips)
            Operate(c.control, c.value);
        if (close)
            dialog.close();
        else
            Press("cancel");
        EXPECT_FALSE(dialog.get_visible());
        EXPECT_EQ(TakeWritten(), Keys{});
        EXPECT_TRUE(counter.masks.empty());
        g_AppSet->RemoveObserver(&counter);
    }
}

// OK with nothing changed writes no key yet still notifies observers once, with mask 0.
TEST_F(SettingsDialogTest, OkWithoutChangesWritesNothingAndNotifiesAnEmptyMask)
{
    CSettingsDialog& dialog = Open();
    CNotifyCounter counter;
    g_AppSet->AddObserver(&counter);
    Press("ok");
    EXPECT_FALSE(dialog.get_visible());
    EXPECT_EQ(TakeWritten(), Keys{});
    EXPECT_EQ(counter.masks, std::vector<uint32_t>{0u});
    g_AppSet->RemoveObserver(&counter);
}

// The backend refuses request-timeout and read-mfp-key and reports 7000 for request-timeout, while
// kb-init-delay stays writable. OK writes what it can and stays open. The message names the
// refused settings by their labels and leaves out the stored one. The controls return to the
// values in force, so Apply goes insensitive. Holds is false for both refused keys and true for
// the key that was stored.
TEST_F(SettingsDialogTest, ALockedKeyIsReportedAndTheValueInForceShown)
{
    CLockedSettingsBackend backend({"request-timeout", "read-mfp-key"}, {{"request-timeout", "7000"}});
    g_AppSet = std::make_unique<CAppSettings>(backend.get());
    g_AppSet->Load();
    CSettingsDialog& dialog = Open();
    EXPECT_EQ(W<Gtk::SpinButton>("request-timeout").get_value_as_int(), 7000);

    Operate("request-timeout", "1234");
    Operate("kb-init-delay", "450");
    Operate("read-mfp-key", "0102");
    Press("ok");
    EXPECT_TRUE(dialog.get_visible()) << "OK must not close over a refused value";
    ASSERT_NE(dialog.GetMessageDialog(), nullptr) << "a refused value not reported";
    const std::string message = MessageText(dialog.GetMessageDialog());
    EXPECT_NE(message.find("could not be stored"), std::string::npos) << message;
    EXPECT_NE(message.find("Request timeout (ms)"), std::string::npos) << message;
    EXPECT_NE(message.find("Mifare Plus: Key value"), std::string::npos) << message;
    EXPECT_EQ(message.find("Delay after creating"), std::string::npos) << "stored, yet reported: " << message;

    // The dialog and the settings show what is in force; the unlocked value went through.
    EXPECT_EQ(W<Gtk::SpinButton>("request-timeout").get_value_as_int(), 7000);
    EXPECT_EQ(g_AppSet->GetRequestTO(), 7000u);
    EXPECT_EQ(W<Gtk::Entry>("read-mfp-key").get_text().raw(), std::string(32, 'F'));
    EXPECT_FALSE(backend.Holds("request-timeout"));
    EXPECT_FALSE(backend.Holds("read-mfp-key"));
    EXPECT_TRUE(backend.Holds("kb-init-delay"));
    EXPECT_EQ(g_AppSet->GetKbInitDelay(), 450u);
    EXPECT_FALSE(ApplySensitive());

    // Once the message is answered, OK closes, because nothing differs from the settings any more.
    dialog.GetMessageDialog()->response(Gtk::ResponseType::OK);
    Press("ok");
    EXPECT_FALSE(dialog.get_visible());
}

// What an operator sees of an administrator's dconf database: the site's values, and the
// controls of locked keys dimmed with the reason, whatever the controls they follow do.
TEST_F(SettingsDialogTest, SettingsAnAdministratorLockedAreDimmedWithTheReason)
{
    {
        // With the fixture's plain settings nothing is locked, so the note is hidden and the
        // controls are live.
        CSettingsDialog& plain = Open();
        EXPECT_FALSE(W<Gtk::Label>("locked-note").get_visible()) << "nothing is locked";
        EXPECT_TRUE(W<Gtk::SpinButton>("request-timeout").get_sensitive());
        plain.close();
    }
    // The site database sets four values and locks four keys. repeat-guard gets a value but no
    // lock, and system-journal-keys is locked without a value. The guard is therefore on, so its
    // seconds spin button would be sensitive if it were not locked.
    CAdminDconf site(CLockedSettingsBackend::SchemaPath(),
                     {{"request-timeout", "uint32 9000"}, {"search-ip", "true"}, {"repeat-guard", "true"},
                      {"repeat-guard-seconds", "uint32 10"}},
                     {"request-timeout", "search-ip", "repeat-guard-seconds", "system-journal-keys"});
    g_AppSet = std::make_unique<CAppSettings>(site.get());
    g_AppSet->Load();
    Open();
    EXPECT_EQ(W<Gtk::SpinButton>("request-timeout").get_value_as_int(), 9000);
    EXPECT_TRUE(W<Gtk::CheckButton>("search-ip").get_active());
    EXPECT_EQ(W<Gtk::SpinButton>("repeat-guard-seconds").get_value_as_int(), 10);

    const struct {
        const char* name;
        bool locked;
    } controls[] = {
        {"request-timeout", true}, {"search-ip", true},    {"repeat-guard-seconds", true},
        {"system-journal-keys", true}, {"two-stopbits", false}, {"repeat-guard", false},
        {"journal-keep-keys", false},
    };
    // Locked controls must be insensitive and carry the administrator tooltip. Unlocked ones must
    // not carry it, and the note label must show.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& c : controls) {
            Gtk::Widget& widget = Find<Gtk::Widget>(*m_pDialog, c.name);
            EXPECT_EQ(widget.get_sensitive(), !c.locked) << c.name;
            if (c.locked)
                EXPECT_EQ(widget.get_tooltip_text(), "Set by your administrator") << c.name;
            else
                EXPECT_NE(widget.get_tooltip_text(), "Set by your administrator") << c.name;
        }
        EXPECT_TRUE(W<Gtk::Label>("locked-note").get_visible());
    };
    check("opened");
    // The guard's check turns its spin button on and off; a locked one stays off.
    Operate("repeat-guard", "off");
    Operate("repeat-guard", "on");
    check("after the guard was switched off and on");
    if (ScreenshotDir() != nullptr) {
        m_pDialog->ShowPage(1);
        EXPECT_TRUE(Screenshot(*m_pDialog, std::string(ScreenshotDir()) + "/keyslate-settings-locked.png"));
    }
}

// A lock lifted while a control shows it gives the control back as it was.
TEST_F(SettingsDialogTest, ALiftedLockGivesTheControlBack)
{
    // Calls ShowLocked directly on stand-alone buttons. Two rounds check that locking again after
    // unlocking still restores the control's own tooltip, and that a button without one ends with
    // no tooltip.
    Gtk::CheckButton withTip, without;
    withTip.set_tooltip_text("its own words");
    for (int round = 0; round < 2; ++round) {
        ShowLocked(withTip, true);
        ShowLocked(without, true);
        withTip.set_sensitive(true); // what a check that another follows would do
        // Locking an already locked control must not save the administrator tooltip as the
        // control's own words. Otherwise unlocking would leave that tooltip behind.
        ShowLocked(withTip, true);
        EXPECT_FALSE(withTip.get_sensitive()) << "a locked control came back to life";
        EXPECT_EQ(withTip.get_tooltip_text(), "Set by your administrator");
        ShowLocked(withTip, false);
        ShowLocked(without, false);
        EXPECT_TRUE(withTip.get_sensitive());
        EXPECT_EQ(withTip.get_tooltip_text(), "its own words");
        EXPECT_TRUE(without.get_sensitive());
        EXPECT_FALSE(without.get_has_tooltip());
    }
}

// "Start KeySlate when I log in" round-trips through the session's autostart folder, and only
// OK or Apply write it.
TEST_F(SettingsDialogTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    CTempDir config{"keyslate-login"};
    // Points both XDG configuration variables into the temporary folder, so the entry lands under
    // home/autostart and no other autostart folder is read.
    CScopedEnv home("XDG_CONFIG_HOME", (config.Dir() / "home").c_str());
    CScopedEnv dirs("XDG_CONFIG_DIRS", (config.Dir() / "xdg").c_str());
    const std::filesystem::path entry = config.Dir() / "home" / "autostart" / "org.keyslate.KeySlate.desktop";
    // Returns the text of the Exec line. The 6 skips "\nExec=". A missing file or a missing line
    // yields an empty string.
    auto exec = [&] {
        std::ifstream in(entry);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t at = text.find("\nExec=");
        return at == std::string::npos ? std::string() : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    };

    Open();
    EXPECT_FALSE(W<Gtk::CheckButton>("autostart").get_active());
    Operate("autostart", "on");
    EXPECT_TRUE(ApplySensitive());
    // Cancel must not create the entry. OK must create it with --autostart in its Exec line.
    // Reopening must show the box ticked, and Apply after unticking must remove the file.
    Press("cancel");
    EXPECT_FALSE(std::filesystem::exists(entry)) << "Cancel wrote the entry";

    Open();
    Operate("autostart", "on");
    Press("ok");
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(exec().find(" --autostart"), std::string::npos) << exec();

    Open();
    EXPECT_TRUE(W<Gtk::CheckButton>("autostart").get_active());
    EXPECT_FALSE(ApplySensitive());
    Operate("autostart", "off");
    Press("apply");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(W<Gtk::CheckButton>("autostart").get_active());
}

// An autostart entry that cannot be written is reported, alone or in the same message as a locked
// key's refusal, and the check goes back to what is in force.
TEST_F(SettingsDialogTest, AStartAtLoginThatCannotBeWrittenIsReported)
{
    // A regular file where the autostart folder belongs makes the entry impossible to create. The
    // second round adds a locked key, whose refusal must share the same message. The message must
    // name the folder's path, and the box must fall back to off.
    CTempDir config{"keyslate-login"};
    CScopedEnv home("XDG_CONFIG_HOME", (config.Dir() / "home").c_str());
    CScopedEnv dirs("XDG_CONFIG_DIRS", (config.Dir() / "xdg").c_str());
    // A file where the autostart folder belongs: neither it nor the entry can be made.
    std::filesystem::create_directories(config.Dir() / "home");
    std::ofstream(config.Dir() / "home" / "autostart") << "not a folder\n";
    CLockedSettingsBackend backend({"request-timeout"}, {{"request-timeout", "7000"}});

    for (const bool withLockedKey : {false, true}) {
        SCOPED_TRACE(withLockedKey ? "with a locked key" : "alone");
        if (withLockedKey) {
            g_AppSet = std::make_unique<CAppSettings>(backend.get());
            g_AppSet->Load();
        }
        CSettingsDialog& dialog = Open();
        Operate("autostart", "on");
        if (withLockedKey)
            Operate("request-timeout", "1234");
        Press("ok");
        EXPECT_TRUE(dialog.get_visible()) << "OK must not close over a refusal";
        ASSERT_NE(dialog.GetMessageDialog(), nullptr) << "the refusal not reported";
        const std::string message = MessageText(dialog.GetMessageDialog());
        EXPECT_NE(message.find("The start at login could not be changed"), std::string::npos) << message;
        EXPECT_NE(message.find((config.Dir() / "home" / "autostart").string()), std::string::npos) << message;
        EXPECT_EQ(message.find("Request timeout (ms)") != std::string::npos, withLockedKey) << message;
        EXPECT_FALSE(W<Gtk::CheckButton>("autostart").get_active());
        if (withLockedKey && ScreenshotDir() != nullptr) {
            EXPECT_TRUE(Screenshot(*dialog.GetMessageDialog(),
                                   std::string(ScreenshotDir()) + "/keyslate-settings-refused.png"));
        }
        // Hiding the message and pressing Cancel closes this round, so the next Open starts fresh.
        dialog.GetMessageDialog()->set_visible(false);
        Press("cancel");
    }
}

// Each text is wrong for its entry: not hex, one digit too many (13, 33 or 9), empty, or signed.
// The entry is marked with the error class at once. OK applies the other change to search-ip,
// keeps the stored value, reports the entry by its label without repeating the typed text, and
// shows the stored value again.
TEST_F(SettingsDialogTest, EntriesThatAreNotHexNumbersOfTheirLengthKeepTheStoredValue)
{
    const struct {
        const char* entry;
        const char* text;
        const char* key;
        const char* name;
    } cases[] = {
        {"read-mfc-key", "zz", "read-mfc-key", "Mifare Classic: Key value"},
        {"read-mfc-key", "12zz", "read-mfc-key", "Mifare Classic: Key value"},
        {"read-mfc-key", "1234567890123", "read-mfc-key", "Mifare Classic: Key value"},
        {"read-mfc-key", "", "read-mfc-key", "Mifare Classic: Key value"},
        {"read-mfp-key", "xyz", "read-mfp-key", "Mifare Plus: Key value"},
        {"read-mfp-key", "000000000000000000000000000000001", "read-mfp-key", "Mifare Plus: Key value"},
        {"read-tmc-password", "123456789", "read-tmc-password", "Temic: Password"},
        {"read-tmc-password", "-1", "read-tmc-password", "Temic: Password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " \"" + c.text + "\"");
        ResetSettings();
        CSettingsDialog& dialog = Open();
        const std::string before = Stored(c.key);
        const Glib::ustring shownBefore = W<Gtk::Entry>(c.entry).get_text();
        Operate(c.entry, c.text);
        EXPECT_TRUE(W<Gtk::Entry>(c.entry).has_css_class("error"));
        Operate("search-ip", "on");
        Press("ok");
        EXPECT_TRUE(dialog.get_visible());
        ASSERT_NE(dialog.GetMessageDialog(), nullptr) << "an entry that does not parse not reported";
        const std::string message = MessageText(dialog.GetMessageDialog());
        EXPECT_NE(message.find(c.name), std::string::npos) << message;
        // The empty text is skipped because find("") always matches at position 0.
        if (*c.text != '\0') {
            EXPECT_EQ(message.find(c.text), std::string::npos) << "a secret repeated in the clear: " << message;
        }
        // The rest is applied; the entry shows the stored value again.
        EXPECT_EQ(TakeWritten(), Keys{"search-ip"});
        EXPECT_EQ(Stored(c.key), before);
        EXPECT_EQ(W<Gtk::Entry>(c.entry).get_text(), shownBefore);
        EXPECT_FALSE(W<Gtk::Entry>(c.entry).has_css_class("error"));
        dialog.GetMessageDialog()->response(Gtk::ResponseType::OK);
    }
}

// Each secret entry starts hidden and shows the stored value as hex padded to its width. For
// example, 0x0BADF00D keeps its leading zero as 0BADF00D, and the Mifare Plus key at its default
// shows 32 F digits. Two releases of the icon reveal the text and then conceal it again.
TEST_F(SettingsDialogTest, SecretsAreHiddenUntilRevealedAndShowTheStoredValues)
{
    m_settings->set_int64("read-mfc-key", 0xA1B2C3D4E5F6);
    m_settings->set_uint("read-tmc-password", 0x0BADF00D);
    Open();
    const struct {
        const char* entry;
        const char* text;
    } secrets[] = {
        {"read-mfc-key", "A1B2C3D4E5F6"},
        {"read-mfp-key", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"read-tmc-password", "0BADF00D"},
    };
    for (const auto& s : secrets) {
        SCOPED_TRACE(s.entry);
        auto& entry = W<CPeekEntry>(s.entry);
        EXPECT_EQ(entry.get_text(), s.text);
        EXPECT_FALSE(entry.get_visibility()) << "shown in the clear";
        EXPECT_EQ(entry.get_icon_name(Gtk::Entry::IconPosition::SECONDARY), "view-reveal-symbolic");
        // A click on the eye icon.
        g_signal_emit_by_name(entry.gobj(), "icon-release", GTK_ENTRY_ICON_SECONDARY);
        EXPECT_TRUE(entry.get_visibility());
        EXPECT_EQ(entry.get_icon_name(Gtk::Entry::IconPosition::SECONDARY), "view-conceal-symbolic");
        g_signal_emit_by_name(entry.gobj(), "icon-release", GTK_ENTRY_ICON_SECONDARY);
        EXPECT_FALSE(entry.get_visibility());
    }
}

// The 40 sector items carry card-size labels at their last sector. Sectors 0–31 hold 4 blocks and
// 32–39 hold 16. The parenthesised number is the absolute block: sector 31 spans 124–127, sector
// 32 starts at 32 × 4 = 128, and sector 39 starts at 128 + 7 × 16 = 240.
TEST_F(SettingsDialogTest, SectorsOfferTheirBlocksByAbsoluteNumber)
{
    Open();
    auto& sector = W<Gtk::DropDown>("read-mfc-sector");
    ASSERT_EQ(sector.get_model()->get_n_items(), 40u);
    const std::pair<guint, const char*> sectorItems[] = {
        {0, "0"}, {4, "4  Mini"}, {5, "5"}, {15, "15  1K"}, {31, "31  2K"}, {32, "32"}, {39, "39  4K"},
    };
    for (const auto& [item, text] : sectorItems)
        EXPECT_EQ(ItemText(sector, item), text);

    auto& block = W<Gtk::DropDown>("read-mfc-block");
    const struct {
        guint sector;
        guint blocks;
        const char* first;
        const char* last;
    } cases[] = {
        {0, 4, "0 (0)", "3 (3)"},
        {31, 4, "0 (124)", "3 (127)"},
        {32, 16, "0 (128)", "15 (143)"},
        {39, 16, "0 (240)", "15 (255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        sector.set_selected(c.sector);
        ASSERT_EQ(block.get_model()->get_n_items(), c.blocks);
        EXPECT_EQ(ItemText(block, 0), c.first);
        EXPECT_EQ(ItemText(block, c.blocks - 1), c.last);
    }

    // Block 10 of a big sector does not exist in a small one: its last block is taken.
    sector.set_selected(35);
    block.set_selected(10);
    sector.set_selected(3);
    EXPECT_EQ(block.get_selected(), 3u);
    Press("apply");
    EXPECT_EQ(Stored("read-mfc-sector"), "3");
    EXPECT_EQ(Stored("read-mfc-block"), "3");
}

// Row n is bit n−1. Ticking only rows 1 and 32 gives 0x80000001 = 2147483649, and the Classic mask
// keeps its all-ones default.
TEST_F(SettingsDialogTest, TheMaskRowsAreTheBitsOfTheMask)
{
    Open();
    for (int n = 1; n <= 32; ++n)
        Operate("read-mfp-mask-" + std::to_string(n), n == 1 || n == 32 ? "on" : "off");
    Press("apply");
    EXPECT_EQ(Stored("read-mfp-mask"), "2147483649");
    EXPECT_EQ(Stored("read-mfc-mask"), "4294967295") << "the other list has its own mask";

    // A mask set elsewhere ticks exactly its rows.
    m_settings->set_uint("read-mfp-mask", 0x00010004);
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(W<Gtk::CheckButton>("read-mfp-mask-" + std::to_string(n)).get_active(), n == 3 || n == 17) << n;
}

// On each reading page, one dependent control stays insensitive until its enabling check is on.
// The dependent is the page for Ultralight, the data check for Temic and the sector otherwise. The
// password entry needs both the password choice and Temic reading switched on. The guard's seconds
// follow the guard.
TEST_F(SettingsDialogTest, ControlsAreSensitiveOrShownAsTheirSettingsAllow)
{
    Open();
    auto sensitive = [this](const char* name) { return W<Gtk::Widget>(name).is_sensitive(); };
    // Every page: nothing but the enabling check until reading is on.
    for (const char* page : {"read-mfc", "read-mfp", "read-mful", "read-tmc"}) {
        SCOPED_TRACE(page);
        const std::string p = page;
        const std::string dependent = p == "read-mful" ? p + "-page" : p == "read-tmc" ? p + "-data" : p + "-sector";
        EXPECT_TRUE(sensitive((p + "-enabled").c_str()));
        EXPECT_FALSE(sensitive(dependent.c_str()));
        Operate(p + "-enabled", "on");
        EXPECT_TRUE(sensitive(dependent.c_str()));
    }

    // Page 1 of the Classic key notebook holds the mask rows and page 0 the key value, following
    // the radio choice.
    auto& keyBook = W<Gtk::Notebook>("read-mfc-key-book");
    EXPECT_EQ(keyBook.get_current_page(), 0);
    Operate("read-mfc-by-mask", "on");
    EXPECT_EQ(keyBook.get_current_page(), 1);
    Operate("read-mfc-by-value", "on");
    EXPECT_EQ(keyBook.get_current_page(), 0);

    EXPECT_FALSE(W<Gtk::Widget>("read-tmc-block").get_visible());
    EXPECT_FALSE(W<Gtk::Widget>("read-tmc-count").get_visible());
    Operate("read-tmc-data", "on");
    EXPECT_TRUE(W<Gtk::Widget>("read-tmc-block").get_visible());
    EXPECT_TRUE(W<Gtk::Widget>("read-tmc-count").get_visible());
    Operate("read-tmc-uid", "on");
    EXPECT_FALSE(W<Gtk::Widget>("read-tmc-block").get_visible());

    EXPECT_FALSE(sensitive("read-tmc-password"));
    Operate("read-tmc-by-password", "on");
    EXPECT_TRUE(sensitive("read-tmc-password"));
    Operate("read-tmc-enabled", "off");
    EXPECT_FALSE(sensitive("read-tmc-password"));

    EXPECT_FALSE(sensitive("repeat-guard-seconds")) << "the seconds of a guard that is off";
    Operate("repeat-guard", "on");
    EXPECT_TRUE(sensitive("repeat-guard-seconds"));
    Operate("repeat-guard", "off");
    EXPECT_FALSE(sensitive("repeat-guard-seconds"));
}

// Controls the operator has not touched take on changes made elsewhere. The two the operator
// changed keep their text. OK writes only those two keys and leaves the outside values stored.
TEST_F(SettingsDialogTest, AChangeMadeElsewhereIsShownAndNotUndoneByApply)
{
    CSettingsDialog& dialog = Open();
    Operate("request-timeout", "1500");
    Operate("read-tmc-password", "12zz");

    // Another program changes settings while the dialog is open.
    m_settings->set_boolean("search-ip", true);
    m_settings->set_uint("request-timeout", 9000);
    m_settings->set_uint("kb-init-delay", 800);
    m_settings->set_int64("read-mfc-key", 0x112233445566);
    RunFor(std::chrono::milliseconds(10));
    // Drops the outside writes from the record, so the later check sees only what the dialog
    // wrote.
    TakeWritten();

    EXPECT_TRUE(W<Gtk::CheckButton>("search-ip").get_active());
    EXPECT_EQ(W<Gtk::SpinButton>("request-timeout").get_value_as_int(), 1500) << "the operator's change stays";
    EXPECT_EQ(W<Gtk::SpinButton>("kb-init-delay").get_value_as_int(), 800);
    EXPECT_EQ(W<Gtk::Entry>("read-mfc-key").get_text(), "112233445566");
    EXPECT_EQ(W<Gtk::Entry>("read-tmc-password").get_text(), "12zz") << "text being typed was replaced";

    Operate("read-tmc-password", "12");
    Press("ok");
    EXPECT_FALSE(dialog.get_visible()) << MessageText(dialog.GetMessageDialog());
    EXPECT_EQ(TakeWritten(), (Keys{"request-timeout", "read-tmc-password"}));
    EXPECT_EQ(Stored("request-timeout"), "1500");
    EXPECT_EQ(Stored("search-ip"), "true");
    EXPECT_EQ(Stored("kb-init-delay"), "800");
    EXPECT_EQ(Stored("read-mfc-key"), std::to_string(0x112233445566L));
}

// The row labels of the page tree, top to bottom, as drawn.
std::vector<std::string> RowLabels(Gtk::Widget& list)
{
    std::vector<std::string> labels;
    // Walks the children depth first and collects every label's text, so rows come out in drawing
    // order however deep the list view nests them.
    for (Gtk::Widget* child = list.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child))
            labels.push_back(label->get_text());
        for (const std::string& inner : RowLabels(*child))
            labels.push_back(inner);
    }
    return labels;
}

// Today only the log would say which layout cards are typed with; the typing page shows it.
TEST_F(SettingsDialogTest, TheTypingPageShowsTheLayoutCardsAreTypedWith)
{
    Open();
    auto& learned = W<Gtk::Label>("learned-layout");
    // Under the test's X server nothing else is set: its keymap is what the typing thread would learn.
    EXPECT_EQ(learned.get_text().find("Cards are typed with "), 0u) << learned.get_text();
    EXPECT_NE(learned.get_text().raw().find("the X server"), std::string::npos) << learned.get_text();
    W<Gtk::Entry>("keyboard-layout").set_text("fr");
    EXPECT_EQ(learned.get_text(), "Cards are typed with fr, learned from this setting.");
    W<Gtk::Entry>("keyboard-layout").set_text("xx");
    EXPECT_EQ(learned.get_text(), "Cards are typed with us, learned from nothing the desktop tells; the default.")
        << "a layout that cannot be compiled is typed as us";
}

TEST_F(SettingsDialogTest, ThePageTreeShowsEachPage)
{
    CSettingsDialog& dialog = Open();
    // Waits for mapping and runs the loop a further 100 ms so the list view has built its row
    // widgets before their labels are read.
    ASSERT_TRUE(RunUntil([&] { return dialog.get_mapped(); }));
    RunFor(std::chrono::milliseconds(100));
    auto& list = W<Gtk::ListView>("pages");
    EXPECT_EQ(RowLabels(list), (std::vector<std::string>{"General", "Transfer", "Typing on a keyboard", "Read card",
                                                         "Mifare Classic", "Mifare Plus", "Mifare Ultralight",
                                                         "Temic"}));
    auto selection = std::dynamic_pointer_cast<Gtk::SingleSelection>(list.get_model());
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->get_n_items(), 8u);
    // Rows are selected out of order, so each page index must come from that row rather than from
    // the previous one.
    for (guint row : {7u, 2u, 4u, 0u, 5u, 3u, 6u, 1u}) {
        selection->set_selected(row);
        EXPECT_EQ(dialog.GetPage(), static_cast<int>(row));
    }
    EXPECT_EQ(W<Gtk::Notebook>("page-book").get_n_pages(), 8);
}

TEST_F(SettingsDialogTest, Screenshots)
{
    if (ScreenshotDir() == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT_DIR names no folder";
    CSettingsDialog& dialog = Open();
    // Reading switched on, unapplied, so that the card pages show their controls as in use.
    for (const char* name : {"read-mfc-enabled", "read-mfp-enabled", "read-mfp-by-mask", "read-mful-enabled",
                             "read-tmc-enabled", "read-tmc-data", "read-tmc-by-password"})
        Operate(name, "on");
    const char* files[] = {"general", "transfer", "typing", "read-card", "mifare-classic", "mifare-plus",
                           "mifare-ultralight", "temic"};
    for (int page = 0; page < 8; ++page) {
        dialog.ShowPage(page);
        EXPECT_TRUE(Screenshot(dialog, std::string(ScreenshotDir()) + "/keyslate-settings-" + std::to_string(page) +
                                           "-" + files[page] + ".png"))
            << files[page];
    }
}

TEST_F(SettingsDialogTest, ScreenshotOfARefusedSetting)
{
    if (ScreenshotDir() == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT_DIR names no folder";
    // Combines a locked key's refusal with a Classic key that does not parse, so the saved message
    // shows both.
    CLockedSettingsBackend backend({"request-timeout"}, {{"request-timeout", "7000"}});
    g_AppSet = std::make_unique<CAppSettings>(backend.get());
    g_AppSet->Load();
    CSettingsDialog& dialog = Open();
    Operate("request-timeout", "1234");
    Operate("read-mfc-key", "12zz");
    Press("apply");
    ASSERT_NE(dialog.GetMessageDialog(), nullptr);
    EXPECT_TRUE(Screenshot(*dialog.GetMessageDialog(), std::string(ScreenshotDir()) + "/keyslate-settings-refused.png"));
}

} // namespace
