// A key typed again from the journal goes out as a card's key goes: through the output of the
// method in use, in turn with the cards, recorded as an attempt of its own.
#include <gtest/gtest.h>

#include "CTempDir.h"
#include "StoredSettings.h"
#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"
#include "transfer/CTransfer.h"

namespace {

/// Keeps the texts it is given and reports each when the test says.
class CRecordingOutput : public CKeyOutput {
public:
    CRecordingOutput(Glib::ustring where, bool playsEscapes)
        : m_Where(std::move(where)), m_PlaysEscapes(playsEscapes)
    {
    }

    Glib::ustring Where() const override { return m_Where; }
    bool PlaysEscapes() const override { return m_PlaysEscapes; }
    // Put records the key and keeps the done callback without calling it, so the transfer waits
    // until the test calls Finish.
    void Put(const SKeyJob& job, Done done) override
    {
        keys.push_back(job.key);
        m_Done.push_back(std::move(done));
    }
    void Cancel() override {}
    // Finish(index) calls the callback of the index-th Put. `at` throws when no such Put happened.
    void Finish(std::size_t index, const SOutputResult& result) { m_Done.at(index)(result); }

    std::vector<Glib::ustring> keys;

private:
    Glib::ustring m_Where;
    bool m_PlaysEscapes;
    std::vector<Done> m_Done;
};

// ResendKeyTest: Each test starts from reset stored settings and a fresh database in a temporary
// directory. Both outputs are registered with the transfer, and every finished record is collected
// in m_Finished.
class ResendKeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetStoredSettings();
        m_Settings.Load();
        m_Db.SetFileName(m_Dir.Path("keyslate.db"));
        m_Db.Open();
        m_Transfer.SetOutput(TM_KEYBOARD, &m_Keyboard);
        m_Transfer.SetOutput(TM_CLIPBOARD, &m_Clipboard);
        m_Transfer.SetOnFinished([this](const STransferRecord& r) { m_Finished.push_back(r); });
    }

    static CardInfo Card()
    {
        CardInfo card;
        card.type = CT_EM_MARINE;
        TryStrToUid("01007B3039", card.uid);
        return card;
    }

    CTempDir m_Dir{"keyslate-resend"};
    CAppSettings m_Settings;
    CAppDatabase m_Db;
    // The keyboard output plays escapes and the clipboard output does not. This decides how
    // ResendKey converts a kept key.
    CRecordingOutput m_Keyboard{"", true};
    CRecordingOutput m_Clipboard{"Clipboard", false};
    // Members are built in declaration order, so m_Db and m_Settings exist before CTransfer takes
    // them.
    CTransfer m_Transfer{m_Db, m_Settings};
    std::vector<STransferRecord> m_Finished;
};

// The text each output takes from a key kept with or without its escapes.
TEST_F(ResendKeyTest, EachOutputGetsTheKeyAsItsCardsKeysCome)
{
    const struct {
        const char* name;
        TransferMethod method;
        const char* key;
        bool escapes;
        const char* given;
    } cases[] = {
        {"typed as it was typed", TM_KEYBOARD, "123\\p20\\n", true, "123\\p20\\n"},
        {"typed from a clipboard text: its backslashes stay backslashes", TM_KEYBOARD, "C:\\k1\n", false,
         "C:\\\\k1\n"},
        {"copied from a typed key: escapes decoded", TM_CLIPBOARD, "123\\p20\\n", true, "123\n"},
        {"copied as it was copied", TM_CLIPBOARD, "C:\\k1\n", false, "C:\\k1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Keyboard.keys.clear();
        m_Clipboard.keys.clear();
        m_Settings.SetMethod(c.method);
        m_Transfer.ResendKey(Card(), c.key, "dec", c.escapes);
        CRecordingOutput& output = c.method == TM_KEYBOARD ? m_Keyboard : m_Clipboard;
        ASSERT_EQ(output.keys.size(), 1u);
        EXPECT_EQ(output.keys[0], c.given);
        // Each case finishes its output, so the next case's key is not queued behind an unfinished
        // one.
        output.Finish(0, {true, {}});
    }
}

TEST_F(ResendKeyTest, AKeySentAgainWaitsForTheCardsBeforeItAndIsRecorded)
{
    // With this format the card's key comes out as "39", as the assertion below expects.
    m_Db.AddFormat("resend hex", "", "%X", "b0", false);
    m_Settings.SetFormatId(static_cast<long>(m_Db.GetFormat(m_Db.FindFormatByTitle("resend hex"))->GetId()));
    m_Transfer.TransferCard(Card());
    m_Transfer.ResendKey(Card(), "777", "an older format", true);
    // Both keys reach the keyboard output at once. Their results, however, are reported in the
    // order the keys were given.
    ASSERT_EQ(m_Keyboard.keys, (std::vector<Glib::ustring>{"39", "777"}));
    // Finishing the resent key first reports nothing. Once the card's key finishes, both records
    // arrive in order, and the resend keeps its own format title, key, method and failure message.
    m_Keyboard.Finish(1, {false, "Cannot type on the keyboard."});
    EXPECT_TRUE(m_Finished.empty()) << "the card before it is not finished";
    m_Keyboard.Finish(0, {true, {}});

    ASSERT_EQ(m_Finished.size(), 2u);
    EXPECT_EQ(m_Finished[0].formatTitle, "resend hex");
    EXPECT_EQ(m_Finished[1].formatTitle, "an older format");
    EXPECT_EQ(m_Finished[1].key, "777");
    EXPECT_EQ(m_Finished[1].message, "Cannot type on the keyboard.");
    EXPECT_EQ(m_Finished[1].method, TM_KEYBOARD);
    EXPECT_TRUE(m_Finished[1].card.uid == Card().uid);
    // Only keys that went out are counted. The later successful resend raises the count to 2 and
    // becomes the last transferred key.
    EXPECT_EQ(m_Settings.GetTransferCount(), 1u) << "a key that did not go out is not counted";

    m_Transfer.ResendKey(Card(), "777", "an older format", true);
    m_Keyboard.Finish(2, {true, {}});
    EXPECT_EQ(m_Settings.GetTransferCount(), 2u);
    EXPECT_EQ(m_Settings.GetLastTransferKey(), "777");
}

} // namespace
