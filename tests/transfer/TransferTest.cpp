// A card's way to its key and output, with outputs of the test's own standing in for the
// keyboard and the clipboard, a real formats database and the memory settings backend.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include <linux/input-event-codes.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "StoredSettings.h"
#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"
#include "transfer/CKeyboardOutput.h"
#include "transfer/CPasteOutput.h"
#include "transfer/CRepeatGuard.h"
#include "transfer/CTransfer.h"

namespace {

/// Takes every job; reports at once with `next`, or only when the test says (`later`).
class CFakeOutput : public CKeyOutput {
public:
    // Where is the label a finished record carries as where: empty for the keyboard, "Clipboard"
    // for the clipboard. playsEscapes tells the transfer whether to hand over the pattern's
    // escapes as written or the decoded text, as the keyboard and clipboard tests show. later
    // keeps every completion until the test calls Finish.
    CFakeOutput(Glib::ustring where, bool playsEscapes, bool later)
        : m_Where(std::move(where)), m_PlaysEscapes(playsEscapes), m_Later(later)
    {
    }

    Glib::ustring Where() const override { return m_Where; }
    bool PlaysEscapes() const override { return m_PlaysEscapes; }
    // Throws before anything is recorded, so an output that throws ends with no job and no kept
    // completion. Every completion is kept, including those answered at once, so Finish's index is
    // the number of the Put call, counted from zero. An immediate output answers with next inside
    // TransferCard itself.
    void Put(const SKeyJob& job, Done done) override
    {
        if (throws)
            throw std::runtime_error("the output is gone");
        jobs.push_back(job);
        m_Done.push_back(done);
        if (!m_Later)
            done(next);
    }
    // at() throws std::out_of_range for an index no Put reached. The test can still end a job
    // after Cancel, which is how the cancel test checks that a late end is ignored.
    void Finish(std::size_t index, const SOutputResult& result) { m_Done.at(index)(result); }
    // Only counts the calls: jobs already taken stay recorded and can still be finished by the
    // test.
    void Cancel() override { ++cancels; }

    std::vector<SKeyJob> jobs;
    int cancels = 0;
    // The answer an immediate output gives: success with no message until a test changes it.
    SOutputResult next{true, {}};
    bool throws = false;

private:
    Glib::ustring m_Where;
    bool m_PlaysEscapes;
    bool m_Later;
    std::vector<Done> m_Done;
};

/// Records the shortcuts it is asked to press and reports each when the test says.
class CFakeShortcutKeys : public CShortcutKeys {
public:
    // Never answers by itself, so every paste stays pending until the test calls Finish. The
    // layout is kept beside the shortcut so a test can check which layout the key was looked up
    // in.
    void PutShortcut(const SShortcut& shortcut, const std::string& layout, CKeyOutput::Done done) override
    {
        pressed.push_back({shortcut, layout});
        m_Done.push_back(std::move(done));
    }
    void Finish(std::size_t index, const SOutputResult& result) { m_Done.at(index)(result); }

    std::vector<std::pair<SShortcut, std::string>> pressed;

private:
    std::vector<CKeyOutput::Done> m_Done;
};

// Stores the bytes least significant first. For {0x7B, 0x30, 0x39} the length is 3, 0x7B goes to
// bytes[2], 0x30 to bytes[1] and 0x39 to bytes[0], so parameter b0 reads 0x39 and the card prints
// as "7B3039".
CardUID Uid(std::initializer_list<uint8_t> mostSignificantFirst)
{
    CardUID uid;
    uid.length = static_cast<int8_t>(mostSignificantFirst.size());
    int i = uid.length;
    for (uint8_t b : mostSignificantFirst)
        uid.bytes[--i] = b;
    return uid;
}

// Every other field keeps CardInfo's defaults, so the card has no memory data unless a test sets
// it.
CardInfo Card(CardUID uid, CardType type = CT_EM_MARINE)
{
    CardInfo card;
    card.type = type;
    card.uid = uid;
    return card;
}

class TransferTest : public testing::Test {
protected:
    // Settings are reset before loading so every test starts from the defaults, and the database
    // in the temporary folder starts with no formats. Each method gets its own output, the paste
    // one wrapping the clipboard fake and the shortcut fake. Every finished record is appended in
    // the order the transfer reports it.
    void SetUp() override
    {
        ResetStoredSettings();
        m_Settings.Load();
        m_Db.SetFileName(m_Dir.Path("keyslate.db"));
        m_Db.Open();
        m_Db.ClearFormats();
        m_Transfer.SetOutput(TM_KEYBOARD, &m_Keyboard);
        m_Transfer.SetOutput(TM_CLIPBOARD, &m_Clipboard);
        m_Transfer.SetOutput(TM_PASTE, &m_Paste);
        m_Transfer.SetOnFinished([this](const STransferRecord& r) { m_Finished.push_back(r); });
    }

    /// Adds a format unless it is there, and makes it the one in use.
    Glib::RefPtr<CFmt> Use(const char* pattern, const char* params)
    {
        // The title is built from both texts, so Use("%X", "b0") always finds the same row,
        // "format %X b0", and a second call reuses it instead of adding another.
        const std::string title = std::string("format ") + pattern + " " + params;
        if (m_Db.FindFormatByTitle(title) < 0)
            m_Db.AddFormat(title, "", pattern, params, false);
        const auto format = m_Db.GetFormat(m_Db.FindFormatByTitle(title));
        // The settings' format id is what the transfer reads for each card, so the format chosen
        // last is the one used.
        m_Settings.SetFormatId(static_cast<long>(format->GetId()));
        return format;
    }

    // Flattens the finished records so a whole sequence compares in one assertion; a record with a
    // message shows "<message>" in place of its key.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (const auto& r : m_Finished)
            keys.push_back(r.message.empty() ? r.key.raw() : ("<" + r.message + ">").raw());
        return keys;
    }

    // Members are built in this order, so m_Clipboard and m_Keys exist before m_Paste takes them,
    // and m_Db and m_Settings exist before m_Transfer. Moving a line above what it uses would hand
    // it an unbuilt object.
    CTempDir m_Dir{"keyslate-transfer"};
    CAppSettings m_Settings;
    CAppDatabase m_Db;
    // The keyboard fake plays escapes and holds every completion for the test; the clipboard fake
    // gets decoded text and answers at once.
    CFakeOutput m_Keyboard{"", true, true};
    CFakeOutput m_Clipboard{"Clipboard", false, false};
    CFakeShortcutKeys m_Keys;
    CPasteOutput m_Paste{m_Clipboard, m_Keys};
    CTransfer m_Transfer{m_Db, m_Settings};
    std::vector<STransferRecord> m_Finished;
};

TEST_F(TransferTest, CardsFinishInTheirOrderWhateverOrderTheKeyboardTypesThemIn)
{
    Use("%X", "b0");
    CardInfo unreadable = Card(Uid({0x02}), CT_MF_CLASSIC_1K);
    unreadable.dataStatus = MY_CARD_AUTH_ERROR;
    m_Transfer.TransferCard(Card(Uid({0x01})));
    // The card whose memory read failed gets no job but keeps its place, waiting behind the first
    // card.
    m_Transfer.TransferCard(unreadable);
    m_Transfer.TransferCard(Card(Uid({0x03})));
    m_Transfer.TransferCard(Card(Uid({0x04})));
    ASSERT_EQ(m_Keyboard.jobs.size(), 3u) << "the unreadable card has no key to type";
    EXPECT_TRUE(m_Finished.empty()) << "nothing is finished before the first card's keys are typed";
    // Four are pending: the three typing jobs and the unreadable card waiting in line.
    EXPECT_EQ(m_Transfer.PendingCount(), 4u);

    // Job 2 is the fourth card and job 1 the third; both end before the first, yet their records
    // wait.
    m_Keyboard.Finish(2, {true, {}});
    m_Keyboard.Finish(1, {false, "Cannot type on the keyboard."});
    EXPECT_TRUE(m_Finished.empty()) << "later cards wait for the first";
    // Ending job 0 releases all four records in the order the cards were read.
    m_Keyboard.Finish(0, {true, {}});

    EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "<" + get_my_error_text(MY_CARD_AUTH_ERROR) + ">",
                                                "<Cannot type on the keyboard.>", "4"}));
    EXPECT_EQ(m_Settings.GetTransferCount(), 2u) << "only what was typed counts";
    EXPECT_EQ(m_Transfer.PendingCount(), 0u);
    EXPECT_EQ(CardUidToStr(m_Settings.GetLastCardUid()), "04");
    EXPECT_EQ(m_Settings.GetLastTransferKey(), "4");
}

TEST_F(TransferTest, EachOutputGetsTheTextItCanUse)
{
    // 1, 2, a pause of 250 ms, Enter.
    Use("%u%u\\p250\\n", "1 2");
    m_Transfer.TransferCard(Card(Uid({0x01})));
    ASSERT_EQ(m_Keyboard.jobs.size(), 1u);
    EXPECT_EQ(m_Keyboard.jobs[0].key, "12\\p250\\n") << "the keyboard plays the escapes itself";
    m_Keyboard.Finish(0, {true, {}});

    // The method is read per card, so switching to the clipboard affects only the cards after it.
    m_Settings.SetMethod(TM_CLIPBOARD);
    m_Transfer.TransferCard(Card(Uid({0x01})));
    ASSERT_EQ(m_Clipboard.jobs.size(), 1u);
    // The clipboard cannot play a pause, so its text is decoded: the \n escape becomes a newline
    // and the 250 ms pause leaves no character.
    EXPECT_EQ(m_Clipboard.jobs[0].key, "12\n");

    ASSERT_EQ(m_Finished.size(), 2u);
    EXPECT_EQ(m_Finished[0].key, "12\\p250\\n");
    EXPECT_EQ(m_Finished[0].where, "");
    EXPECT_EQ(m_Finished[1].key, "12\n");
    EXPECT_EQ(m_Finished[1].where, "Clipboard");
    EXPECT_EQ(m_Settings.GetTransferCount(), 2u);
}

TEST_F(TransferTest, TheKeyboardLayoutOfTheMomentGoesWithEachText)
{
    Use("%u", "b0");
    m_Settings.SetKeyboardLayout("de(nodeadkeys)");
    m_Transfer.TransferCard(Card(Uid({0x01})));
    // The layout is taken when the card is handed over, so setting it back to empty before the
    // second card leaves the first job's "de(nodeadkeys)" untouched.
    m_Settings.SetKeyboardLayout("");
    m_Transfer.TransferCard(Card(Uid({0x02})));
    ASSERT_EQ(m_Keyboard.jobs.size(), 2u);
    EXPECT_EQ(m_Keyboard.jobs[0].keyboardLayout, "de(nodeadkeys)");
    EXPECT_EQ(m_Keyboard.jobs[1].keyboardLayout, "");
}

struct NumberCase {
    const char* name;
    MyStatus status;
    std::vector<uint8_t> data; ///< as read from card memory, first byte first
    const char* key;           ///< the number's four low bytes in hex, most significant first
    const char* lastCard;      ///< what the settings keep as the last card
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.name;
}

// Worked examples: card 7B 30 39 gives b3..b0 = 00, 7B, 30, 39, so the key is "007B3039". Memory
// bytes 11 22 33 44 become b0..b3 in that order, so the key reads "44332211". With sixteen bytes
// the key shows only b3..b0, while the last card keeps all sixteen. A failed read leaves the last
// card empty.
const NumberCase kNumbers[] = {
    {"IdentifierWithoutMemoryRead", MY_NO_DATA, {}, "007B3039", "7B3039"},
    {"MemoryDataInsteadOfTheIdentifier", MY_OK, {0x11, 0x22, 0x33, 0x44}, "44332211", "44332211"},
    {"AllSixteenBytesOfABlock", MY_OK, std::vector<uint8_t>(16, 0xAB), "ABABABAB", "ABABABABABABABABABABABABABABABAB"},
    {"FailedMemoryReadTransfersNothing", MY_CARD_AUTH_ERROR, {}, nullptr, ""},
    {"NumberTheReaderCouldNotGiveTransfersNothing", MY_BAD_CARD_NUMBER, {}, nullptr, ""},
};

class TransferNumberTest : public TransferTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(TransferNumberTest, TheNumberComesFromTheMemoryReadWhenThereIsOne)
{
    const NumberCase& c = GetParam();
    // Each %.2X pads a byte to two hex digits, so a zero byte shows as "00" rather than vanishing.
    Use("%.2X%.2X%.2X%.2X", "b3 b2 b1 b0");
    m_Settings.SetMethod(TM_CLIPBOARD);
    CardInfo card = Card(Uid({0x7B, 0x30, 0x39}), CT_MF_CLASSIC_1K);
    card.dataStatus = c.status;
    card.dataSize = static_cast<uint32_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), card.data);
    m_Transfer.TransferCard(card);

    ASSERT_EQ(m_Finished.size(), 1u);
    if (c.key) {
        ASSERT_EQ(m_Clipboard.jobs.size(), 1u);
        EXPECT_EQ(m_Clipboard.jobs[0].key, c.key);
        EXPECT_EQ(m_Finished[0].message, "");
        EXPECT_EQ(m_Settings.GetTransferCount(), 1u);
    } else {
        EXPECT_TRUE(m_Clipboard.jobs.empty());
        // The record's message is the error text of the card's own read status.
        EXPECT_EQ(m_Finished[0].message.raw(), get_my_error_text(c.status));
        EXPECT_EQ(m_Settings.GetTransferCount(), 0u);
    }
    EXPECT_EQ(m_Settings.GetLastCardType(), CT_MF_CLASSIC_1K);
    EXPECT_EQ(CardUidToStr(m_Settings.GetLastCardUid()), c.lastCard);
    EXPECT_EQ(m_Finished[0].card.uid.length, 3) << "the record keeps the card as it was read";
}

INSTANTIATE_TEST_SUITE_P(Numbers, TransferNumberTest, testing::ValuesIn(kNumbers),
                         [](const testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

TEST_F(TransferTest, FailuresAreShownAndNotCounted)
{
    // The method is set once and holds for every case below.
    m_Settings.SetMethod(TM_CLIPBOARD);
    struct {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        bool output; ///< the output was given a key
    } cases[] = {
        {"no format chosen", [] {}, "Format is not specified.", false},
        {"format chosen and deleted", [&] { m_Settings.SetFormatId(9999); }, "Format is not specified.", false},
        {"parameters that do not compile", [&] { Use("%u", "b0 +"); }, "", false},
        {"pattern that needs more values", [&] { Use("%u %u", "b0"); }, "", false},
        {"output that refuses",
         [&] {
             Use("%u", "b0");
             // The third field is the output's hint, which the record should carry only with this
             // failure.
             m_Clipboard.next = {false, "The clipboard is gone.", "Plug it back in."};
         },
         "The clipboard is gone.", true},
        {"output that throws", [&] { Use("%u", "b0"); m_Clipboard.throws = true; }, "the output is gone", false},
    };
    // All cases share one fixture, so settings and formats carry over from case to case. "no
    // format chosen" must stay first, since every later arrange sets a format.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the clipboard's recorded jobs, answer and throwing are reset; its kept completions
        // and the formats added by earlier cases remain.
        m_Finished.clear();
        m_Clipboard.jobs.clear();
        m_Clipboard.next = {true, {}};
        m_Clipboard.throws = false;
        c.arrange();
        m_Transfer.TransferCard(Card(Uid({0x01})));
        ASSERT_EQ(m_Finished.size(), 1u);
        // An empty expected message means any non-empty error from the engine passes.
        if (c.message.empty())
            EXPECT_NE(m_Finished[0].message, "") << "the engine's error is shown";
        else
            EXPECT_EQ(m_Finished[0].message.raw(), c.message);
        // The record names the clipboard even when the card failed before reaching it.
        EXPECT_EQ(m_Finished[0].where, "Clipboard");
        EXPECT_EQ(m_Finished[0].hint, c.output && !c.message.empty() ? "Plug it back in." : "")
            << "the output's advice goes with its failure only";
        // A throwing Put records no job, so only the refusing output ends with one.
        EXPECT_EQ(m_Clipboard.jobs.size(), c.output ? 1u : 0u);
        EXPECT_EQ(m_Settings.GetTransferCount(), 0u);
        EXPECT_EQ(m_Transfer.PendingCount(), 0u);
    }
}

// Only a refused permission is cured by a rule or a group; for a missing or broken device the
// advice would send the operator the wrong way.
TEST(KeyboardPermissionHint, NamesTheRuleAndTheGroupForARefusalOnly)
{
    // EACCES and EPERM expect a hint naming the device, the rules file and a new login; ENXIO and
    // zero expect an empty hint.
    const struct {
        int error;
        const char* group;
        std::vector<std::string> parts; ///< empty: no hint
    } cases[] = {
        {EACCES, "input", {"/dev/uinput", "70-keyslate-uinput.rules", "\"input\"", "log out and in again"}},
        {EPERM, "", {"/dev/uinput", "70-keyslate-uinput.rules", "log out and in again"}},
        {ENXIO, "input", {}},
        {0, "input", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string hint = KeyboardPermissionHint(c.error, c.group).raw();
        if (c.parts.empty()) {
            EXPECT_EQ(hint, "");
        }
        for (const std::string& part : c.parts)
            EXPECT_NE(hint.find(part), std::string::npos) << hint;
        // An empty group must keep the word "group" out of the hint, so EPERM's case also checks
        // that no group is named.
        if (*c.group == '\0') {
            EXPECT_EQ(hint.find("group"), std::string::npos) << hint;
        }
    }
}

TEST_F(TransferTest, EveryCardUsesTheFormatCompiledOnce)
{
    // Worked example: card {b, 0x30, 0x39} gives b2 = b and w01 = 0x3039 = 12345 from bytes 0 and
    // 1, so the first card reads "001,12345".
    const auto format = Use("%.3u,%.5u", "b2 w01");
    m_Settings.SetMethod(TM_CLIPBOARD);
    for (uint8_t b = 1; b <= 3; ++b)
        m_Transfer.TransferCard(Card(Uid({b, 0x30, 0x39})));
    EXPECT_EQ(Keys(), (std::vector<std::string>{"001,12345", "002,12345", "003,12345"}));
    // Three cards and one compile: the compiled form stays on the format object between cards.
    EXPECT_EQ(format->GetCompileCount(), 1u);

    // The "Last key" column and the transfer share the compiled form; new texts compile once more.
    format->GetLastKey(Uid({0x09}));
    // Changing the texts through the database reaches the same format object, whose next use
    // compiles once more; the GetLastKey call before it adds no compile.
    m_Db.SetFormat(m_Db.FindFormatById(format->GetId()), format->GetTitle(), "", "%u", "b0");
    m_Transfer.TransferCard(Card(Uid({0x04})));
    m_Transfer.TransferCard(Card(Uid({0x05})));
    EXPECT_EQ(Keys().back(), "5");
    EXPECT_EQ(format->GetCompileCount(), 2u);
}

TEST_F(TransferTest, ParametersThatDoNotCompileAreNotCompiledForEachCard)
{
    // The texts "b0 +" fail to compile. The failure is kept as well, so the second card reuses the
    // error without compiling again.
    const auto format = Use("%u", "b0 +");
    m_Settings.SetMethod(TM_CLIPBOARD);
    m_Transfer.TransferCard(Card(Uid({0x01})));
    m_Transfer.TransferCard(Card(Uid({0x02})));
    ASSERT_EQ(m_Finished.size(), 2u);
    EXPECT_NE(m_Finished[0].message, "");
    EXPECT_EQ(m_Finished[1].message, m_Finished[0].message) << "the same error for every card";
    EXPECT_EQ(format->GetCompileCount(), 1u);
}

TEST_F(TransferTest, TheLastTransferIsKeptForTheNextStartWhileSavingIsOn)
{
    Use("%X", "b0");
    m_Settings.SetMethod(TM_CLIPBOARD);
    EXPECT_FALSE(m_Transfer.KeptLastTransfer()) << "a fresh profile has none";
    // before and after bracket the call, so the record's std::time value must fall between them.
    const std::time_t before = std::time(nullptr);
    m_Transfer.TransferCard(Card(Uid({0x00, 0xAB}), CT_HID));
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(m_Finished.size(), 1u);
    EXPECT_GE(m_Finished[0].time, before);
    EXPECT_LE(m_Finished[0].time, after);

    // A new CTransfer on the same settings finds the record, so the record is kept in the settings
    // and not in the transfer object.
    const auto kept = CTransfer(m_Db, m_Settings).KeptLastTransfer();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->time, m_Finished[0].time);
    EXPECT_EQ(kept->card.type, CT_HID);
    EXPECT_EQ(CardUidToStr(kept->card.uid), "00AB");
    // "%X" of b0 = 0xAB gives "AB", while the card still prints with its leading zero byte as
    // "00AB".
    EXPECT_EQ(kept->key, "AB");
    EXPECT_EQ(kept->message, "");

    m_Settings.SetSaveTransferInfo(false);
    // Turning saving off hides the kept record at once, even from the transfer that made it.
    EXPECT_FALSE(m_Transfer.KeptLastTransfer());
}

// The paste shortcut is pressed only once the clipboard holds the key, and the card counts only
// once both are done: a refused clipboard must not paste what it held before.
TEST_F(TransferTest, PasteIsTheClipboardThenTheShortcut)
{
    // "%X\\n" of 0xAB decodes to "AB\n" for the clipboard.
    Use("%X\\n", "b0");
    m_Settings.SetMethod(TM_PASTE);
    m_Settings.SetKeyboardLayout("ru");
    m_Transfer.TransferCard(Card(Uid({0xAB})));
    ASSERT_EQ(m_Clipboard.jobs.size(), 1u);
    EXPECT_EQ(m_Clipboard.jobs[0].key, "AB\n") << "the clipboard is given the decoded text";
    ASSERT_EQ(m_Keys.pressed.size(), 1u);
    const SShortcut& ctrlV = m_Keys.pressed[0].first;
    // The default shortcut is Ctrl+V: the character 'v' is looked up in the layout, with KEY_V as
    // fallbackCode.
    EXPECT_EQ(ctrlV.mods, CSendKey::kModCtrl);
    EXPECT_EQ(ctrlV.ch, uint32_t('v'));
    EXPECT_EQ(ctrlV.fallbackCode, KEY_V);
    EXPECT_EQ(m_Keys.pressed[0].second, "ru") << "the shortcut's key is found in the layout of the moment";
    EXPECT_TRUE(m_Finished.empty()) << "not done before the shortcut is typed";
    // Only the shortcut's end finishes the card and counts it.
    m_Keys.Finish(0, {true, {}});
    ASSERT_EQ(m_Finished.size(), 1u);
    EXPECT_EQ(m_Finished[0].key, "AB\n");
    EXPECT_EQ(m_Finished[0].where, "Pasted from the clipboard");
    EXPECT_EQ(m_Settings.GetTransferCount(), 1u);

    // Shift+Insert changes only the shortcut; the clipboard step stays the same.
    m_Settings.SetPasteShortcut(PS_SHIFT_INSERT);
    m_Transfer.TransferCard(Card(Uid({0xCD})));
    ASSERT_EQ(m_Keys.pressed.size(), 2u);
    EXPECT_EQ(m_Keys.pressed[1].first.mods, CSendKey::kModShift);
    EXPECT_EQ(m_Keys.pressed[1].first.fallbackCode, KEY_INSERT);
    // A refused shortcut ends the card with the keyboard's message, and the card is not counted.
    m_Keys.Finish(1, {false, "Cannot type on the keyboard."});
    ASSERT_EQ(m_Finished.size(), 2u);
    EXPECT_EQ(m_Finished[1].message, "Cannot type on the keyboard.");

    // A refused clipboard ends the card before any shortcut, which is why the count stays at one.
    m_Clipboard.next = {false, "The desktop did not let KeySlate set the clipboard."};
    m_Transfer.TransferCard(Card(Uid({0xEF})));
    EXPECT_EQ(m_Keys.pressed.size(), 2u) << "nothing pasted from a clipboard that did not take the key";
    ASSERT_EQ(m_Finished.size(), 3u);
    EXPECT_EQ(m_Finished[2].message, "The desktop did not let KeySlate set the clipboard.");
    EXPECT_EQ(m_Settings.GetTransferCount(), 1u);
}

// After "Enabled" goes off nothing read before is typed or counted: the attempts waiting are
// dropped, the outputs drop what they have not begun, and what they finish later is ignored.
TEST_F(TransferTest, CancelDropsEveryAttemptNotFinished)
{
    Use("%X", "b0");
    // The first two cards go to the keyboard, which holds both. The third goes to the clipboard at
    // once and then waits on its paste shortcut, so three attempts are pending.
    m_Transfer.TransferCard(Card(Uid({0x01})));
    m_Transfer.TransferCard(Card(Uid({0x02})));
    m_Settings.SetMethod(TM_PASTE);
    m_Clipboard.next = {true, {}};
    m_Transfer.TransferCard(Card(Uid({0x03})));
    ASSERT_EQ(m_Keys.pressed.size(), 1u);
    EXPECT_EQ(m_Transfer.PendingCount(), 3u);

    m_Transfer.Cancel();
    EXPECT_EQ(m_Transfer.PendingCount(), 0u);
    EXPECT_EQ(m_Keyboard.cancels, 1);
    EXPECT_EQ(m_Clipboard.cancels, 2) << "the clipboard's own method and the paste's";
    // The first text was being typed when "Enabled" went off; its end changes nothing.
    m_Keyboard.Finish(0, {true, {}});
    m_Keys.Finish(0, {true, {}});
    EXPECT_TRUE(m_Finished.empty());
    EXPECT_EQ(m_Settings.GetTransferCount(), 0u);

    // Cards after switching on again go through as before.
    m_Settings.SetMethod(TM_CLIPBOARD);
    m_Transfer.TransferCard(Card(Uid({0x04})));
    ASSERT_EQ(m_Finished.size(), 1u);
    EXPECT_EQ(m_Finished[0].key, "4");
    EXPECT_EQ(m_Settings.GetTransferCount(), 1u);
}

// The repeated-read guard: a card read again within the guard's seconds of a read of it that
// was transferred is refused, on a clock the test moves.
struct SGuardStep {
    int ms;              ///< when the card is read, from the first read
    CardInfo card;
    const char* shown;   ///< the key, or the reason in angle brackets
    bool fails = false;  ///< the clipboard refuses this key
    unsigned seconds = 0; ///< "repeat-guard-seconds" set just before the read; 0 leaves it
};

struct SGuardCase {
    const char* name;
    bool on;
    std::vector<SGuardStep> steps;
};

void PrintTo(const SGuardCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every memory card has the same identifier and differs only in its first data byte, which "%X" of
// b0 prints. Two reads therefore show different keys yet count as one card.
CardInfo MemoryCard(uint8_t firstByte)
{
    CardInfo card = Card(Uid({0x04, 0xA1, 0xB2, 0xC3}), CT_MF_CLASSIC_1K);
    card.dataStatus = MY_OK;
    card.dataSize = 16;
    card.data[0] = firstByte;
    return card;
}

const CardInfo kA = Card(Uid({0x0A}));
const CardInfo kB = Card(Uid({0x0B}));
// kHidA has kA's number but another type, so the guard keeps them apart.
const CardInfo kHidA = Card(Uid({0x0A}), CT_HID);
const char* const kRefused3 = "<Same card again within 3 s: not transferred>";

// Worked with the 3 s the settings start with: a read at 2999 ms of a card transferred at 0 is
// refused, and one at 3000 ms passes. Refused reads do not restart the window, and a failed
// transfer does not start one. Seconds changed before a read apply to that read: at 5000 ms a 10 s
// window still refuses, at 5500 ms a 1 s window lets the card through, and at 6000 ms that read
// refuses it.
const SGuardCase kGuardCases[] = {
    {"OffEveryReadIsTransferred", false, {{0, kA, "A"}, {100, kA, "A"}, {200, kA, "A"}}},
    {"SameCardWithinTheSecondsIsRefused", true, {{0, kA, "A"}, {100, kA, kRefused3}, {2999, kA, kRefused3}}},
    {"AfterTheSecondsItIsTransferred", true, {{0, kA, "A"}, {3000, kA, "A"}, {3100, kA, kRefused3}}},
    {"AnotherCardBetweenDoesNotFreeTheFirst", true,
     {{0, kA, "A"}, {1000, kB, "B"}, {2000, kA, kRefused3}, {2500, kB, kRefused3}, {3000, kA, "A"}}},
    {"AFailedTransferDoesNotArmTheGuard", true,
     {{0, kA, "<The clipboard is gone.>", true}, {500, kA, "A"}, {1000, kA, kRefused3}}},
    {"ARefusedReadDoesNotExtendTheWindow", true,
     {{0, kA, "A"}, {1000, kA, kRefused3}, {2000, kA, kRefused3}, {2900, kA, kRefused3}, {3000, kA, "A"}}},
    {"ChangedSecondsApplyToTheNextRead", true,
     {{0, kA, "A"},
      {5000, kA, "<Same card again within 10 s: not transferred>", false, 10},
      {5500, kA, "A", false, 1},
      {6000, kA, "<Same card again within 1 s: not transferred>"}}},
    {"TypesWithTheSameNumberAreDifferentCards", true, {{0, kA, "A"}, {100, kHidA, "A"}, {200, kA, kRefused3}}},
    {"MemoryDataIsNotWhatMakesTheCard", true, {{0, MemoryCard(0x11), "11"}, {100, MemoryCard(0x22), kRefused3}}},
};

class TransferGuardTest : public TransferTest, public testing::WithParamInterface<SGuardCase> {};

TEST_P(TransferGuardTest, RefusesTheSameCardWithinItsSeconds)
{
    const SGuardCase& c = GetParam();
    Use("%X", "b0");
    m_Settings.SetMethod(TM_CLIPBOARD);
    m_Settings.SetRepeatGuard(c.on);
    const CRepeatGuard::TimePoint start = std::chrono::steady_clock::now();
    CRepeatGuard::TimePoint now = start;
    // The lambda holds now by reference, so moving now before each read moves the transfer's
    // clock.
    m_Transfer.SetClock([&now] { return now; });

    std::vector<std::string> expected;
    std::size_t put = 0;
    unsigned int transferred = 0;
    for (const SGuardStep& step : c.steps) {
        now = start + std::chrono::milliseconds(step.ms);
        if (step.seconds != 0)
            m_Settings.SetRepeatGuardSeconds(step.seconds);
        // Each step sets its own answer, so a failure in one step does not carry into the next.
        m_Clipboard.next = step.fails ? SOutputResult{false, "The clipboard is gone."} : SOutputResult{true, {}};
        m_Transfer.TransferCard(step.card);
        expected.push_back(step.shown);
        // A refusal is told apart by its text. Failing reads still reach the clipboard, so they
        // add to put but not to transferred.
        const bool refused = std::string(step.shown).rfind("<Same card again", 0) == 0;
        put += refused ? 0 : 1;
        transferred += !refused && !step.fails ? 1 : 0;
    }
    EXPECT_EQ(Keys(), expected);
    EXPECT_EQ(m_Clipboard.jobs.size(), put) << "a refused card reaches no output";
    EXPECT_EQ(m_Settings.GetTransferCount(), transferred) << "a refused card is not counted";
    // Records come in read order, one per step, so the i-th record belongs to the i-th step.
    for (std::size_t i = 0; i < m_Finished.size(); ++i) {
        SCOPED_TRACE(i);
        const STransferRecord& r = m_Finished[i];
        EXPECT_EQ(r.repeated, expected[i].rfind("<Same card again", 0) == 0);
        EXPECT_EQ(r.card.uid, c.steps[i].card.uid) << "the refused card is named with its reason";
        if (r.repeated) {
            EXPECT_EQ(r.key, "");
            EXPECT_EQ(r.where, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, TransferGuardTest, testing::ValuesIn(kGuardCases),
                         [](const testing::TestParamInfo<SGuardCase>& p) { return std::string(p.param.name); });

// A reader that repeats a card while its key is still being typed: the repeat is refused although
// nothing has been reported yet, and it waits behind the first card to finish.
TEST_F(TransferTest, ARepeatWhileTheCardIsStillTypedIsRefused)
{
    Use("%X", "b0");
    m_Settings.SetRepeatGuard(true);
    const CRepeatGuard::TimePoint now = std::chrono::steady_clock::now();
    // The clock stands still, so the second read of A falls inside the window however long the
    // test takes.
    m_Transfer.SetClock([now] { return now; });
    m_Transfer.TransferCard(kA);
    m_Transfer.TransferCard(kA);
    m_Transfer.TransferCard(kB);
    // The repeat of A gets no job, so B's job is job 1.
    EXPECT_EQ(m_Keyboard.jobs.size(), 2u) << "A once, then B";
    EXPECT_TRUE(m_Finished.empty());
    // Ending A releases A's record and the refusal waiting behind it; ending B then adds B's
    // record.
    m_Keyboard.Finish(0, {true, {}});
    m_Keyboard.Finish(1, {true, {}});
    EXPECT_EQ(Keys(), (std::vector<std::string>{"A", kRefused3, "B"}));
    EXPECT_EQ(m_Settings.GetTransferCount(), 2u);
}

TEST(RepeatGuard, ForgetsTheCardRememberedLongestWhenFull)
{
    const CRepeatGuard::TimePoint now = std::chrono::steady_clock::now();
    auto card = [](std::size_t n) { return Card(Uid({0x01, static_cast<uint8_t>(n)})); };
    CRepeatGuard guard;
    // Fills the guard with kMaxCards distinct cards, all at the same moment, so only the order of
    // transfer can decide which card is forgotten.
    for (std::size_t n = 0; n < CRepeatGuard::kMaxCards; ++n)
        guard.Transferred(card(n), now);
    // Transferring card 0 again makes card 1 the one remembered longest, so the next new card
    // pushes out card 1, not card 0.
    guard.Transferred(card(0), now); // transferred again: remembered afresh
    guard.Transferred(card(CRepeatGuard::kMaxCards), now);
    const std::chrono::seconds window(60);
    EXPECT_TRUE(guard.Recent(card(0), now, window));
    EXPECT_FALSE(guard.Recent(card(1), now, window)) << "the one remembered longest is forgotten";
    EXPECT_TRUE(guard.Recent(card(2), now, window));
    EXPECT_TRUE(guard.Recent(card(CRepeatGuard::kMaxCards), now, window));
    // An empty CardUID is never reported as recent.
    EXPECT_FALSE(guard.Recent(Card(CardUID{}), now, window)) << "a record without an identifier is no card";
}

} // namespace
