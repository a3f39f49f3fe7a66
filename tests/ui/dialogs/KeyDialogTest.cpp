/*
 * Drives CKeyDialog through its named widgets and checks the card identifier it accepts, the
 * notation it stores in the settings and the messages it raises. Each test opens a fresh dialog
 * through the fixture's Open, which first writes the notation to g_AppSet. TearDown destroys the
 * dialog before the base fixture tears down. Most cases start from kEmCard, whose five bytes are
 * given least significant first. Printed most significant first they read 00017B3039: 0x0001 is
 * the bracketed prefix, 0x7B = 123 the series and 0x3039 = 12345 the number.
 */
#include <initializer_list>

#include <gtkmm/entry.h>

#include "DialogTestSupport.h"
#include "settings/SettingNames.h"
#include "ui/dialogs/CKeyDialog.h"
#include "core/KeyNumber.h"

namespace {

using namespace dialogtest;

// Prefixes the byte length so that every key comparison also checks the length. For example,
// kEmCard gives "(5) 00017B3039".
std::string Hex(const CardUID& key)
{
    return "(" + std::to_string(key.length) + ") " + NumberToHex(key);
}

// Worked through the notations: 0x017B3039 = 24850489 in decimal, and the HID form splits it into
// [00017B] and 0x3039 = 12345.
const CardUID kEmCard = Key({0x39, 0x30, 0x7B, 0x01, 0x00});

class KeyDialogTest : public CDialogTest {
protected:
    // The notation is written before the dialog is built because the dialog opens in the notation
    // held by the settings. A second call replaces the previous dialog, which the unique_ptr then
    // destroys.
    CKeyDialog& Open(CardType type, const CardUID& key, edit_key_fmt format = EKF_HEX)
    {
        g_AppSet->SetEditKeyFmt(format);
        m_pDialog = std::make_unique<CKeyDialog>(*m_pParent, type, key);
        m_pDialog->present();
        return *m_pDialog;
    }

    Gtk::Entry& Number() { return Find<Gtk::Entry>(*m_pDialog, "number"); }
    Gtk::DropDown& Format() { return Find<Gtk::DropDown>(*m_pDialog, "format"); }
    Gtk::DropDown& Size() { return Find<Gtk::DropDown>(*m_pDialog, "size"); }
    Gtk::DropDown& Type() { return Find<Gtk::DropDown>(*m_pDialog, "type"); }
    // The format drop-down item index is the notation value minus one. The same offset appears
    // wherever get_selected is compared with a notation.
    void ChooseFormat(edit_key_fmt format) { Format().set_selected(format - 1); }
    void Ok() { Click(Find<Gtk::Button>(*m_pDialog, "ok")); }

    // The dialog is released first, so it no longer exists when the base fixture's own teardown
    // runs.
    void TearDown() override
    {
        m_pDialog.reset();
        CDialogTest::TearDown();
    }

    std::unique_ptr<CKeyDialog> m_pDialog;
};

// Pairs a notation with the exact text the number field shows for kEmCard in that notation.
struct SForm {
    edit_key_fmt format;
    const char* text;
};

// One Em-Marine card in the four notations.
const SForm kEmCardForms[] = {
    {EKF_EMMARINE, "[0001] 123,12345"},
    {EKF_HID, "[00017B] 12345"},
    {EKF_HEX, "00017B3039"},
    {EKF_DEC, "24850489"},
};

// Covers every ordered pair of distinct notations, which is 4 × 3 = 12 cases, each on a fresh
// dialog. Switching to the target and back must reproduce both texts exactly. OK must then return
// kEmCard unchanged and store the last notation chosen.
TEST_F(KeyDialogTest, ChangingTheNotationConvertsTheNumberAndBack)
{
    for (const SForm& from : kEmCardForms) {
        for (const SForm& to : kEmCardForms) {
            if (from.format == to.format)
                continue;
            SCOPED_TRACE(std::string(from.text) + " -> " + to.text);
            CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard, from.format);
            EXPECT_EQ(Number().get_text(), from.text);
            EXPECT_EQ(Format().get_selected(), from.format - 1u);

            ChooseFormat(to.format);
            EXPECT_EQ(Number().get_text(), to.text);
            ChooseFormat(from.format);
            EXPECT_EQ(Number().get_text(), from.text);
            // The test ends on the target notation so that the stored setting can be told apart
            // from the one the dialog opened with.
            ChooseFormat(to.format);

            Ok();
            EXPECT_TRUE(dialog.Accepted());
            EXPECT_FALSE(dialog.get_visible());
            EXPECT_EQ(dialog.GetCardType(), CT_EM_MARINE);
            EXPECT_EQ(Hex(dialog.GetKey()), Hex(kEmCard));
            EXPECT_EQ(m_settings->get_string("edit-key-format").raw(), EditKeyFormatToStr(to.format));
        }
    }
}

// Each case types bad text and expects a message containing the given substring. The dialog must
// stay open with the text untouched. After the message is answered, the corrected text must be
// accepted. For the first case, "123,7000" gives series 0x7B and number 7000 = 0x1B58, so the
// result is "(5) 00007B1B58".
TEST_F(KeyDialogTest, NumbersThatDoNotParseOrFitAreRefusedAndCanBeCorrected)
{
    const struct {
        const char* name;
        CardType type;
        edit_key_fmt format;
        // Size drop-down item: 0 is the automatic size for the card type, and n chooses n bytes.
        guint sizeIndex;
        const char* text;
        const char* message;
        const char* corrected;
        const char* key;
    } cases[] = {
        {"number above 16 bits", CT_EM_MARINE, EKF_EMMARINE, 0, "123,70000",
         "The number 70000 is too large: at most 65535.", "123,7000", "(5) 00007B1B58"},
        {"no separator", CT_EM_MARINE, EKF_EMMARINE, 0, "12345", "as series,number", "0,12345", "(5) 0000003039"},
        {"HID bracket alone", CT_HID, EKF_HID, 0, "[7B]", "HID number", "[7B] 1", "(6) 0000007B0001"},
        {"decimal above 64 bits", CT_DALLAS, EKF_DEC, 0, "18446744073709551616",
         "The number 18446744073709551616 is too large: at most 18446744073709551615.", "1", "(8) 0000000000000001"},
        {"larger than the chosen size", CT_MF_CLASSIC_1K, EKF_HEX, 4, "0102030405",
         "The number does not fit into 4 bytes. Choose a larger size.", "02030405", "(4) 02030405"},
        {"larger than the automatic size", CT_EM_MARINE, EKF_HEX, 0, "010203040506",
         "The number does not fit into 5 bytes. Choose a larger size.", "000203040506", "(5) 0203040506"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyDialog& dialog = Open(c.type, kEmCard, c.format);
        // The size is chosen before the text is typed, so the refusal is checked against that
        // size. For example, the five bytes 0102030405 do not fit into index 4, which is four
        // bytes.
        Size().set_selected(c.sizeIndex);
        Number().set_text(c.text);
        Ok();
        ASSERT_NE(dialog.GetMessageDialog(), nullptr);
        EXPECT_NE(MessageText(dialog.GetMessageDialog()).find(c.message), std::string::npos)
            << MessageText(dialog.GetMessageDialog());
        EXPECT_FALSE(dialog.Accepted());
        EXPECT_TRUE(dialog.get_visible());
        EXPECT_EQ(Number().get_text(), c.text);
        // Answering the message must clear GetMessageDialog. Otherwise the second OK would still
        // see the old message.
        dialog.GetMessageDialog()->response(Gtk::ResponseType::OK);
        EXPECT_EQ(dialog.GetMessageDialog(), nullptr);

        Number().set_text(c.corrected);
        Ok();
        EXPECT_EQ(dialog.GetMessageDialog(), nullptr) << MessageText(dialog.GetMessageDialog());
        EXPECT_TRUE(dialog.Accepted());
        EXPECT_EQ(Hex(dialog.GetKey()), c.key);
    }
}

// When the current text does not parse, choosing another notation only reports the error. The
// drop-down, GetKeyFmt and the text all stay as they were. Once corrected, "1,12345" becomes
// series 0x01 and number 0x3039, which the five-byte hex form shows as 0000013039.
TEST_F(KeyDialogTest, ANumberThatCannotBeConvertedKeepsItsNotationAndText)
{
    CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard, EKF_EMMARINE);
    Number().set_text("12345");
    ChooseFormat(EKF_DEC);
    EXPECT_NE(MessageText(dialog.GetMessageDialog()).find("as series,number"), std::string::npos)
        << MessageText(dialog.GetMessageDialog());
    EXPECT_EQ(Format().get_selected(), EKF_EMMARINE - 1u);
    EXPECT_EQ(dialog.GetKeyFmt(), EKF_EMMARINE);
    EXPECT_EQ(Number().get_text(), "12345");
    dialog.GetMessageDialog()->response(Gtk::ResponseType::OK);

    // Corrected, it converts as usual.
    Number().set_text("1,12345");
    ChooseFormat(EKF_HEX);
    EXPECT_EQ(dialog.GetMessageDialog(), nullptr);
    EXPECT_EQ(Number().get_text(), "0000013039");
}

// All sizes are applied in order to one dialog, so a cut is permanent. Two bytes keep only 3039.
// Going back to Auto, which is five bytes for Em-Marine, pads with zeros to 0000003039 instead of
// restoring 00017B3039.
TEST_F(KeyDialogTest, ASmallerSizeCutsTheTopBytesForGood)
{
    const struct {
        guint sizeIndex;
        const char* shown;
    } steps[] = {
        {4, "017B3039"},
        {8, "00000000017B3039"},
        {2, "3039"},
        {0, "0000003039"},
    };
    CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard);
    EXPECT_EQ(ItemText(Size(), 0), "Auto [5]");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sizeIndex);
        Size().set_selected(step.sizeIndex);
        EXPECT_EQ(Number().get_text(), step.shown);
        EXPECT_EQ(dialog.GetSizeIndex(), static_cast<int>(step.sizeIndex));
    }
}

// Item 0 names the automatic size of the current type. Items 1 to 16 are byte counts right-aligned
// to two columns, followed by the card kinds of that length. The type drop-down index equals the
// CardType value.
TEST_F(KeyDialogTest, SizeListNamesTheCardsOfEachSize)
{
    Open(CT_EM_MARINE, kEmCard);
    const char* expected[] = {
        "Auto [5]", " 1", " 2", " 3", " 4  Mifare, Code433, Code433 Fix, Came433", " 5  Em-Marine", " 6  HID",
        " 7  Mifare", " 8  iCode, Temic, Dallas", " 9", "10", "11", "12", "13", "14", "15", "16",
    };
    ASSERT_EQ(Size().get_model()->get_n_items(), std::size(expected));
    for (guint i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(ItemText(Size(), i), expected[i]) << i;
    ASSERT_EQ(Type().get_model()->get_n_items(), kCardTypeCount);
    EXPECT_EQ(ItemText(Type(), 0), "Unknown");
    EXPECT_EQ(ItemText(Type(), CT_MF_PROX), "Mifare ProX");
    EXPECT_EQ(Type().get_selected(), static_cast<guint>(CT_EM_MARINE));
}

// A new card type puts the size back to Auto and pads or cuts the key to that type's length. The
// cut to four bytes for Mifare Classic 1K drops only the top zero byte, so 017B3039 survives into
// the seven-byte DESFire form. OK returns whichever type was chosen last.
TEST_F(KeyDialogTest, TheCardTypeSetsTheAutomaticSize)
{
    const struct {
        CardType type;
        const char* autoItem;
        const char* shown;
    } steps[] = {
        {CT_HID, "Auto [6]", "0000017B3039"},
        {CT_TEMIC, "Auto [8]", "00000000017B3039"},
        {CT_MF_CLASSIC_1K, "Auto [4]", "017B3039"},
        {CT_MF_DESFIRE, "Auto [7]", "000000017B3039"},
    };
    CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.autoItem);
        Type().set_selected(step.type);
        EXPECT_EQ(dialog.GetCardType(), step.type);
        EXPECT_EQ(ItemText(Size(), 0), step.autoItem);
        EXPECT_EQ(Size().get_selected(), 0u);
        EXPECT_EQ(Number().get_text(), step.shown);
    }
    Ok();
    EXPECT_EQ(dialog.GetCardType(), CT_MF_DESFIRE);
    EXPECT_EQ(Hex(dialog.GetKey()), "(7) 000000017B3039");
}

TEST_F(KeyDialogTest, ShortEmMarineNumberIsShownAtTheAutomaticSize)
{
    // With an empty starting key, the Em-Marine text still fills the automatic five bytes. OK
    // therefore rewrites the field with a [0000] prefix.
    CKeyDialog& dialog = Open(CT_EM_MARINE, CardUID(), EKF_EMMARINE);
    Number().set_text("123,12345");
    Ok();
    EXPECT_TRUE(dialog.Accepted());
    EXPECT_EQ(Number().get_text(), "[0000] 123,12345");
    EXPECT_EQ(Hex(dialog.GetKey()), "(5) 00007B3039");
}

// An empty field is accepted rather than refused and yields a key of length 0.
TEST_F(KeyDialogTest, EmptyNumberIsAnEmptyIdentifier)
{
    CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard, EKF_EMMARINE);
    Number().set_text("");
    Ok();
    EXPECT_TRUE(dialog.Accepted());
    EXPECT_EQ(dialog.GetKey().length, 0);
}

// A seven-byte key on a four-byte type opens with size item 7 instead of Auto, so no byte is cut.
// The hex shows the bytes in reverse of their order in Key.
TEST_F(KeyDialogTest, ACardLongerThanItsTypeUsuallyIsShownWhole)
{
    const CardUID sevenBytes = Key({0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    CKeyDialog& dialog = Open(CT_MF_CLASSIC_1K, sevenBytes);
    EXPECT_EQ(Size().get_selected(), 7u);
    EXPECT_EQ(Number().get_text(), "66554433221104");
    Ok();
    EXPECT_EQ(Hex(dialog.GetKey()), Hex(sevenBytes));
}

// After the notation is changed and Cancel is pressed, the stored setting must still be "hid", the
// notation the dialog opened with.
TEST_F(KeyDialogTest, CancelAcceptsNothingAndKeepsTheStoredNotation)
{
    CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard, EKF_HID);
    ChooseFormat(EKF_DEC);
    Number().set_text("1");
    Click(Find<Gtk::Button>(dialog, "cancel"));
    EXPECT_FALSE(dialog.get_visible());
    EXPECT_FALSE(dialog.Accepted());
    EXPECT_EQ(m_settings->get_string("edit-key-format"), "hid");
}

// Escape is Cancel, whichever part of the dialog has the focus; Return is still OK.
TEST_F(KeyDialogTest, EscapeCancelsFromAnyField)
{
    // Each case focuses one widget and presses one key. Return must accept "[000102] 7" as (5)
    // 0001020007. The stored notation stays "hid" because it was never changed.
    const struct {
        const char* focus;
        const char* key;
        bool accepted;
    } cases[] = {
        {"number", "Escape", false},
        {"type", "Escape", false},
        {"format", "Escape", false},
        {"number", "Return", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + c.focus);
        CKeyDialog& dialog = Open(CT_EM_MARINE, kEmCard, EKF_HID);
        Number().set_text("[000102] 7");
        Find<Gtk::Widget>(dialog, c.focus).grab_focus();
        // PressKey returns a non-empty reason when synthetic key events cannot be delivered, and
        // the test is then skipped instead of failing.
        if (const std::string why = PressKey(dialog, c.key); !why.empty())
            GTEST_SKIP() << "no key can be pressed: " << why;
        // The key is handled through the main loop, so the check runs it until the dialog is
        // hidden.
        EXPECT_TRUE(RunUntil([&] { return !dialog.get_visible(); }));
        EXPECT_EQ(dialog.Accepted(), c.accepted);
        EXPECT_EQ(m_settings->get_string("edit-key-format"), "hid");
        if (c.accepted) {
            EXPECT_EQ(Hex(dialog.GetKey()), "(5) 0001020007");
        }
    }
}

TEST_F(KeyDialogTest, Screenshot)
{
    // The screenshot is taken only when the environment names an output folder.
    if (ScreenshotDir() == nullptr)
        GTEST_SKIP() << "KEYSLATE_SCREENSHOT_DIR names no folder";
    Open(CT_EM_MARINE, kEmCard, EKF_EMMARINE);
    EXPECT_TRUE(Screenshot(*m_pDialog, std::string(ScreenshotDir()) + "/keyslate-key-dialog.png"));
}

} // namespace
