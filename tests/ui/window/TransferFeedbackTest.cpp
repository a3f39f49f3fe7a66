#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <glibmm/miscutils.h>
#include <gtkmm/application.h>

#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "CNotificationServer.h"
#include "RunUntil.h"
#include "settings/CAppSettings.h"
#include "ui/window/CThemeSound.h"
#include "ui/window/CTransferFeedback.h"

namespace {

// Which sounds were asked for, in order: no speaker is needed to know what would have sounded.
class CRecordingSound : public CEventSound {
public:
    void Play(const char* eventId) override { played.emplace_back(eventId); }
    std::vector<std::string> played;
};

// GTK can be initialised once per process, and the application is registered on one bus: the
// test's own notification server is started first and this process alone is pointed at it.
class CFeedbackDesktop : public testing::Environment {
public:
    void SetUp() override
    {
        started = server.Start(why, missing);
        // Without the server the application still must not reach the machine's own session bus.
        const std::string address = started ? server.Address() : "unix:path=/nonexistent/keyslate-test-bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        app = Gtk::Application::create("org.keyslate.KeySlate.FeedbackTest", Gio::Application::Flags::NON_UNIQUE);
        app->register_application();
    }

    void TearDown() override { server.Stop(); }

    CNotificationServer server;
    std::string why;
    bool missing = false;
    bool started = false;
    Glib::RefPtr<Gtk::Application> app;
};

CFeedbackDesktop* const g_Desktop =
    static_cast<CFeedbackDesktop*>(testing::AddGlobalTestEnvironment(new CFeedbackDesktop));

CardInfo Card()
{
    CardInfo card;
    card.type = CT_MF_CLASSIC_1K;
    for (uint8_t b : {0x04, 0xA1, 0xB2, 0xC3})
        card.uid.bytes[card.uid.length++] = b;
    return card;
}

STransferRecord Finished(bool failed)
{
    STransferRecord record;
    record.card = Card();
    if (failed) {
        record.message = "Format is not specified.";
        record.hint = "Choose a format on the Formats page.";
    } else {
        record.key = "0012345";
    }
    return record;
}

class TransferFeedbackTest : public testing::Test {
protected:
    CAppSettings m_Settings;
    CRecordingSound m_Sound;
};

TEST_F(TransferFeedbackTest, EachOutcomePlaysItsOwnSoundWhileItIsSwitchedOn)
{
    const struct {
        bool failed;
        bool soundSuccess;
        bool soundFailure;
        bool windowActive;
        std::vector<std::string> played;
    } cases[] = {
        {false, true, true, true, {CTransferFeedback::kSuccessSound}},
        {false, true, false, false, {CTransferFeedback::kSuccessSound}},
        {false, false, true, true, {}},
        {false, false, false, false, {}},
        {true, true, true, true, {CTransferFeedback::kFailureSound}},
        {true, false, true, false, {CTransferFeedback::kFailureSound}},
        {true, true, false, true, {}},
        {true, false, false, false, {}},
    };
    m_Settings.SetNotifyFailure(false);
    for (const auto& c : cases) {
        std::ostringstream trace;
        trace << (c.failed ? "failure" : "success") << ", success sound " << c.soundSuccess << ", failure sound "
              << c.soundFailure << ", window active " << c.windowActive;
        SCOPED_TRACE(trace.str());
        m_Settings.SetSoundSuccess(c.soundSuccess);
        m_Settings.SetSoundFailure(c.soundFailure);
        m_Sound.played.clear();
        CTransferFeedback feedback(*g_Desktop->app, m_Sound);
        feedback.Finished(Finished(c.failed), m_Settings, c.windowActive);
        EXPECT_EQ(m_Sound.played, c.played);
    }
}

TEST(TransferFeedbackSounds, TheFreedesktopThemeHasBothEvents)
{
    std::vector<std::string> dirs;
    for (const std::string& dir : Glib::get_system_data_dirs())
        dirs.push_back(dir + "/sounds/freedesktop/stereo");
    const auto theme = std::find_if(dirs.begin(), dirs.end(), [](const std::string& dir) {
        return std::filesystem::is_directory(dir);
    });
    if (theme == dirs.end())
        GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    for (const char* id : {CTransferFeedback::kSuccessSound, CTransferFeedback::kFailureSound}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(std::filesystem::exists(*theme + "/" + id + ".oga"));
    }
}

// The real GSound player: a sound the theme lacks (as every sound lacks a speaker on a machine
// without audio) is logged, once, and the caller goes on.
TEST(ThemeSound, AFailureIsLoggedOnceAndOnlyWhenTheLogTakesIt)
{
    // The system's own sound driver, which the other tests keep away from: a sound no theme has
    // fails on every machine, silently.
    unsetenv("CANBERRA_DRIVER");
    const char* kMissing = "keyslate-no-such-sound";
    const std::string tag = "[W CThemeSound]";
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
            ++n;
        return n;
    };
    CThemeSound sound;
    {
        CLogCapture off(LOG_ERROR);
        sound.Play(kMissing);
        EXPECT_EQ(count(off.Text()), 0u) << off.Text();
    }
    CLogCapture log(LOG_WARNING);
    sound.Play(kMissing);
    sound.Play(kMissing);
    EXPECT_EQ(count(log.Text()), 1u) << log.Text();
    EXPECT_NE(log.Text().find(kMissing), std::string::npos) << log.Text();
}

enum class EStep { FailBehind, FailInFront, SucceedBehind, Activate };

struct SNotifyCase {
    const char* name;
    bool notify;
    std::vector<EStep> steps;
    std::vector<std::string> methods;
};

void PrintTo(const SNotifyCase& c, std::ostream* out)
{
    *out << c.name;
}

const SNotifyCase kNotifyCases[] = {
    {"a failure behind the window is notified", true, {EStep::FailBehind}, {"Notify"}},
    {"a failure in front of the operator is not", true, {EStep::FailInFront}, {}},
    {"a success is not", true, {EStep::SucceedBehind}, {}},
    {"switched off, a failure is not", false, {EStep::FailBehind}, {}},
    {"the next success withdraws it", true, {EStep::FailBehind, EStep::SucceedBehind}, {"Notify", "CloseNotification"}},
    {"the window in front withdraws it", true, {EStep::FailBehind, EStep::Activate}, {"Notify", "CloseNotification"}},
    {"a new failure replaces the last", true, {EStep::FailBehind, EStep::FailBehind, EStep::SucceedBehind},
     {"Notify", "Notify", "CloseNotification"}},
    {"nothing sent, nothing withdrawn", true, {EStep::SucceedBehind, EStep::Activate}, {}},
};

class TransferFeedbackNotificationTest : public TransferFeedbackTest, public testing::WithParamInterface<SNotifyCase> {
protected:
    void SetUp() override
    {
        if (g_Desktop->missing)
            GTEST_SKIP() << g_Desktop->why;
        ASSERT_TRUE(g_Desktop->started) << g_Desktop->why;
        ASSERT_TRUE(g_Desktop->app->get_dbus_connection()) << "the application is not on the test's bus";
        m_Settings.SetSoundSuccess(false);
        m_Settings.SetSoundFailure(false);
        g_Desktop->server.ClearCalls();
    }

    void TearDown() override
    {
        // The application keeps what it sent under the id: the next case starts with nothing out.
        if (g_Desktop->started) {
            g_Desktop->app->withdraw_notification(CTransferFeedback::kNotificationId);
            Settle();
        }
    }

    // Everything the application sent has been handled by the server, and the server's answers
    // by the application: a ping travels behind them on the same connection.
    static void Settle()
    {
        bool answered = false;
        g_Desktop->app->get_dbus_connection()->call(
            "/", "org.freedesktop.DBus.Peer", "Ping", Glib::VariantContainerBase(),
            [&answered](Glib::RefPtr<Gio::AsyncResult>&) { answered = true; }, "org.freedesktop.Notifications");
        ASSERT_TRUE(RunUntil([&] { return answered; })) << "the notification server does not answer";
    }
};

std::string Text(const Glib::VariantBase& value)
{
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
}

// A notification's number: GLib sends it unsigned, the mock's CloseNotification declares it signed.
gint64 Id(const Glib::VariantBase& value)
{
    if (value.is_of_type(Glib::VariantType("i")))
        return Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(value).get();
    return Glib::VariantBase::cast_dynamic<Glib::Variant<guint32>>(value).get();
}

TEST_P(TransferFeedbackNotificationTest, AFailureIsNotifiedOnlyWhileTheWindowIsBehind)
{
    const SNotifyCase& c = GetParam();
    m_Settings.SetNotifyFailure(c.notify);
    CTransferFeedback feedback(*g_Desktop->app, m_Sound);
    for (EStep step : c.steps) {
        if (step == EStep::Activate)
            feedback.Withdraw();
        else
            feedback.Finished(Finished(step != EStep::SucceedBehind), m_Settings, step == EStep::FailInFront);
        Settle();
    }

    const auto calls = g_Desktop->server.Calls();
    std::vector<std::string> methods;
    for (const auto& call : calls)
        methods.push_back(call.method);
    ASSERT_EQ(methods, c.methods);
    gint64 replaced = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& args = calls[i].args;
        if (calls[i].method == "CloseNotification") {
            // The one that was out, which the server numbered: a new failure named it to replace.
            ASSERT_EQ(args.size(), 1u);
            if (replaced != 0) {
                EXPECT_EQ(Id(args[0]), replaced);
            }
            EXPECT_NE(Id(args[0]), 0);
            continue;
        }
        // Notify: app name, replaces id, icon, summary, body, actions, hints, timeout.
        ASSERT_EQ(args.size(), 8u);
        if (i == 0) {
            EXPECT_EQ(Id(args[1]), 0) << "nothing was out to replace";
        } else {
            replaced = Id(args[1]);
            EXPECT_NE(replaced, 0) << "a second failure must replace the first";
        }
        EXPECT_EQ(Text(args[3]), "Card not transferred");
        const std::string body = Text(args[4]);
        EXPECT_EQ(body.find("Format is not specified."), 0u) << body;
        EXPECT_NE(body.find(CardUidToStr(Card().uid)), std::string::npos) << body;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, TransferFeedbackNotificationTest, testing::ValuesIn(kNotifyCases),
                         [](const testing::TestParamInfo<SNotifyCase>& p) {
                             std::string name = p.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](unsigned char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

} // namespace
