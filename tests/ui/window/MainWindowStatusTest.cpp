// What the Transfer page says of itself at a glance: the status line, the marks of the last
// attempt, the first steps on a fresh profile and the counter's reset.
#include "CLoopbackServer.h"
#include "MainWindowFixture.h"

namespace {

using StatusTest = MainWindowTest;
using L = EStatusLevel;

// Turns the main loop until the status has the given level and its text starts with prefix; rfind
// from position zero matches only at the start. Gives RunUntil's result, false when it gives up.
bool WaitForStatus(CMainWindow& window, L level, const Glib::ustring& prefix)
{
    return RunUntil([&] {
        const SReaderStatus& status = window.GetStatusView();
        return status.level == level && status.text.raw().rfind(prefix.raw(), 0) == 0;
    });
}

TEST_F(StatusTest, FollowsTheReaderFromOffToReadyToNotAnsweringAndBack)
{
    StartEmu("Q-7 USB MF");
    // Transfer is switched off before the window opens, so the first status is Off with the text
    // Disabled, with no waiting.
    m_settings->set_boolean("transfer-enabled", false);
    OpenWindow();
    EXPECT_EQ(m_window->GetStatusView().level, L::Off);
    EXPECT_EQ(m_window->GetStatusView().text, "Disabled");

    m_window->SetTransferEnabled(true);
    const std::string port = m_emu->PortName();
    // The ready line names model, serial number, firmware and the emulator's port, so the whole
    // prefix pins each of them.
    ASSERT_TRUE(WaitForStatus(*m_window, L::Ready, "Ready: Q-7 USB MF s/n: 4711 fw: 1.8.0 on " + port))
        << m_window->GetStatusView().text;

    // Connected, but every answer spoiled: the reader stays connected and the line says so.
    const Glib::ustring connectedAt = m_window->GetLastTransferView().time;
    // More than a second passes before the answers are spoiled, so a new connection stamped
    // afterwards should not match connectedAt.
    RunUntil([] { return false; }, 1100ms);
    m_emu->Execute("corrupt 1000000");
    ASSERT_TRUE(WaitForStatus(*m_window, L::Warning, "Reader not answering correctly")) << m_window->GetStatusView().text;
    // The hint must hold the port followed by the driver's reason, anywhere in its text.
    EXPECT_NE(m_window->GetStatusView().hint.raw().find(port + ": Bad device response"), std::string::npos)
        << m_window->GetStatusView().hint;
    EXPECT_EQ(m_window->GetLastTransferView().time, connectedAt)
        << "a change of how the reader answers is no new connection";
    // Clean answers again: the status returns to Ready without the window being reopened.
    m_emu->Execute("corrupt 0");
    ASSERT_TRUE(WaitForStatus(*m_window, L::Ready, "Ready:")) << m_window->GetStatusView().text;

    m_window->SetTransferEnabled(false);
    // Checked without RunUntil: switching off updates the view within the call.
    EXPECT_EQ(m_window->GetStatusView().level, L::Off) << "off is shown at once";
}

TEST_F(StatusTest, AutoWithNothingFoundSaysSoAndHowToConnectAReader)
{
    // No emulator is started and the port type is left unset here, so the search finds no reader.
    m_settings->set_boolean("transfer-enabled", true);
    OpenWindow();
    ASSERT_TRUE(WaitForStatus(*m_window, L::Warning, "No reader found")) << m_window->GetStatusView().text;
    EXPECT_NE(m_window->GetStatusView().hint, "");
    EXPECT_NE(m_window->GetFirstStepsText().raw().find("No reader is connected"), std::string::npos)
        << m_window->GetFirstStepsText();
    m_window->SetTransferEnabled(false);
    EXPECT_EQ(m_window->GetStatusView().level, L::Off);
    // Once transfer is off, the advice about the missing reader must be gone.
    EXPECT_EQ(m_window->GetFirstStepsText().raw().find("No reader"), std::string::npos)
        << "switched off, a missing reader is nothing to fix";
}

TEST_F(StatusTest, AConverterThatRefusesIsNamedWithTheSystemsReason)
{
    // A port nobody listens on: refused at once.
    const std::string port = "127.0.0.1:" + std::to_string(CLoopbackServer::UnusedPort());
    // A server port that refuses the connection gives an Error status carrying the system's own
    // words.
    m_settings->set_string("port-type", "server");
    m_settings->set_string("port-name", port);
    m_settings->set_boolean("transfer-enabled", true);
    OpenWindow();
    EXPECT_TRUE(WaitForStatus(*m_window, L::Error, "Cannot open " + port + ": Connection refused"))
        << m_window->GetStatusView().text;
    EXPECT_NE(m_window->GetStatusView().hint, "");
}

TEST_F(StatusTest, ClientAndProxyAreNotOfferedAndAStoredOneSaysWhy)
{
    // A stored client port, a type the window does not offer.
    m_settings->set_string("port-type", "client");
    m_settings->set_string("port-name", "10.0.0.5:4001");
    m_settings->set_boolean("transfer-enabled", true);
    OpenWindow();
    const auto view = m_window->GetPortView();
    // Custom types offered, in order; client is not among them.
    EXPECT_EQ(view.customTypes, (std::vector<Glib::ustring>{"USB", "Server", "CCID"}));
    EXPECT_TRUE(view.customShown);
    // With no matching entry the type selector has no position instead of showing some other type.
    EXPECT_EQ(view.customType, GTK_INVALID_LIST_POSITION) << "a type it is not is not shown";
    EXPECT_EQ(m_window->GetStatusView().level, L::Error);
    // Read straight after opening: the error is set while the window opens, with the port named.
    EXPECT_EQ(m_window->GetStatusView().text, "Cannot open 10.0.0.5:4001: KeySlate cannot open this port type");
}

TEST_F(StatusTest, AFailedCardShowsItsCardAndReasonAndNotThePreviousKey)
{
    StartEmu("Q-7 USB MF");
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    // The connection message alone leaves the result mark at None.
    EXPECT_EQ(m_window->GetResultMark(), CMainWindow::EResultMark::None) << "a connection is no transfer";
    UseFormat("%u", "b0");
    Place("\"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitForKey("Mifare Classic 1K [04A1B2C3]")) << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetResultMark(), CMainWindow::EResultMark::Success);
    const Glib::ustring key = m_window->GetLastTransferView().transferred;
    EXPECT_NE(key, "");
    EXPECT_EQ(m_window->GetLastTransferView().where, "Clipboard");
    EXPECT_EQ(ReadClipboardWithXclip(), key.raw());
    m_emu->Execute("remove");

    // The block cannot be read with the configured key.
    g_AppSet->SetReadMfCEnabled(true);
    g_AppSet->SetReadMfCKey(0x112233445566);
    g_AppSet->NotifyObservers();
    Place("\"Mifare Classic 1K\" 04D5E6F7");
    ASSERT_TRUE(WaitForKey("<Card authorization error> Mifare Classic 1K [04D5E6F7]"))
        << m_window->GetLastTransferView().key;
    EXPECT_EQ(m_window->GetResultMark(), CMainWindow::EResultMark::Failure);
    // The failure clears transferred and where instead of leaving the previous card's values.
    EXPECT_EQ(m_window->GetLastTransferView().transferred, "") << "the previous card's key is not this card's";
    EXPECT_EQ(m_window->GetLastTransferView().where, "");
    EXPECT_EQ(m_window->GetResultHint(), "") << "no advice where there is none to give";
    // The clipboard is emptied, since it still held the previous card's key.
    EXPECT_EQ(ReadClipboardWithXclip(), "") << "a paste now would give the previous card's key";
}

// A failure takes back only what KeySlate put there: the operator's own copy stays.
TEST_F(StatusTest, AFailedCardLeavesATextCopiedElsewhereOnTheClipboard)
{
    StartEmu("Q-7 USB MF");
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    UseFormat("%u", "b0");
    Place("\"Mifare Classic 1K\" 04A1B2C3");
    ASSERT_TRUE(WaitForKey("Mifare Classic 1K [04A1B2C3]")) << m_window->GetLastTransferView().key;
    m_emu->Execute("remove");
    // A short pause after the card is removed lets the window finish with it before the clipboard
    // is replaced.
    RunUntil([] { return false; }, 300ms);
    // Another program takes the clipboard; it runs on another thread so the main loop keeps
    // turning meanwhile, and timeout ends it after 5 s.
    auto copied = std::async(std::launch::async,
                             [] { return std::system("printf 'operator text' | timeout 5 xclip -i -selection clipboard"); });
    RunUntil([&] { return copied.wait_for(0ms) == std::future_status::ready; });
    ASSERT_EQ(copied.get(), 0);
    ASSERT_EQ(ReadClipboardWithXclip(), "operator text");

    // An id matching no stored format makes the next card fail with Format is not specified.
    g_AppSet->SetFormatId(999999);
    Place("\"Mifare Classic 1K\" 04D5E6F7");
    ASSERT_TRUE(WaitForKey("<Format is not specified.> Mifare Classic 1K [04D5E6F7]"))
        << m_window->GetLastTransferView().key;
    EXPECT_EQ(ReadClipboardWithXclip(), "operator text");
}

TEST_F(StatusTest, AFreshProfileIsToldToChooseAFormatAndTheButtonGoesThere)
{
    StartEmu();
    // An id that matches no stored format leaves the profile with no format chosen.
    m_settings->set_int64("format-id", 999999);
    OpenWindow();
    ASSERT_TRUE(WaitForKey("<Reader connected")) << m_window->GetLastTransferView().key;
    ASSERT_NE(m_window->GetFirstStepsText().raw().find("No format is chosen"), std::string::npos)
        << m_window->GetFirstStepsText();
    EXPECT_TRUE(m_window->FirstStepsOffersFormats());
    EXPECT_EQ(m_window->GetFirstStepsText().raw().find("No reader"), std::string::npos) << "a reader is connected";
    ASSERT_EQ(m_window->GetCurrentPage(), 0);
    // Acts as pressing the first steps button, which switches to page 1, the formats.
    m_window->ChooseFormatsFromFirstSteps();
    EXPECT_EQ(m_window->GetCurrentPage(), 1) << "the button leads to the formats";

    // Chosen there, and seen on coming back.
    UseFormat("%u", "b0");
    m_window->ShowPage(0);
    // With a format in use, the first steps text on the Transfer page is empty.
    EXPECT_EQ(m_window->GetFirstStepsText(), "");
}

TEST_F(StatusTest, TheCounterIsResetOnlyWhenTheOperatorConfirms)
{
    // The counter is saved, so the stored 7 is what the window shows when it opens.
    m_settings->set_boolean("save-transfer-info", true);
    m_settings->set_uint("transferred", 7);
    OpenWindow();
    ASSERT_EQ(m_window->GetLastTransferView().counter, "7");
    // Cancel first, then OK: the first answer must leave 7 and the second must reset to 0, each
    // round asking a new question.
    for (const auto& [response, counter] : {std::pair{Gtk::ResponseType::CANCEL, "7"}, {Gtk::ResponseType::OK, "0"}}) {
        m_window->ResetCounter();
        Gtk::MessageDialog* box = m_window->GetMessageBox();
        ASSERT_NE(box, nullptr) << "no question asked";
        EXPECT_NE(box->property_text().get_value().raw().find("counter"), std::string::npos);
        box->response(response);
        // A moment for the response to be handled before the counter is read.
        RunUntil([] { return false; }, 50ms);
        EXPECT_EQ(m_window->GetLastTransferView().counter, counter);
    }
}

} // namespace
