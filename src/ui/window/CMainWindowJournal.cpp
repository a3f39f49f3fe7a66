#include "ui/window/CMainWindow.h"

#include <exception>
#include <filesystem>
#include <optional>

#include <glibmm/main.h>

#include "core/CDebugLog.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "store/JournalTime.h"
#include "transfer/JournalEntry.h"
#include "transfer/SystemJournal.h"
#include "ui/journal/JournalText.h"
#include "ui/window/AppGlobals.h"

namespace {

constexpr const char* kMainWindowJournalLog = "CMainWindow";

} // namespace

void CMainWindow::_BuildJournal()
{
    // Beside the formats database, but a file of its own: nothing wrong with it reaches the formats.
    m_sJournalPath = (std::filesystem::path(g_Db->GetFileName()).parent_path() / kJournalFileName).string();
    _ApplyJournalSettings();
    m_JournalWriter.SetOnNotify([this] { ThreadNotify(); });

    // The journal's trouble is told without stopping the operator: the transfers go on.
    m_JournalBar.set_message_type(Gtk::MessageType::WARNING);
    m_JournalBar.set_show_close_button(true);
    m_JournalBarLabel.set_wrap(true);
    m_JournalBarLabel.set_xalign(0);
    m_JournalBarLabel.set_hexpand(true);
    m_JournalBarLabel.set_selectable(true);
    m_JournalBar.add_child(m_JournalBarLabel);
    m_JournalBar.signal_response().connect([this](int) { m_JournalBar.set_visible(false); });
    m_JournalBar.set_visible(false);
    m_Content.append(m_JournalBar);

    m_JournalPage.Build();
    m_JournalPage.SetOnResend(sigc::mem_fun(*this, &CMainWindow::ResendFromJournal));
    m_Notebook.append_page(m_JournalPage, _("Journal"));
}

void CMainWindow::_ApplyJournalSettings()
{
    m_JournalWriter.SetBounds(g_AppSet->GetJournalKeepDays(), g_AppSet->GetJournalMaxRows());
    m_JournalWriter.SetKeepKeys(g_AppSet->GetJournalKeepKeys());
}

Glib::ustring CMainWindow::GetJournalMessage() const
{
    return m_JournalBar.get_visible() ? m_JournalBarLabel.get_text() : Glib::ustring();
}

SJournalReader CMainWindow::_JournalReader() const
{
    return {m_Connect.GetPortType(), m_Connect.GetPortName().raw(), m_Connect.GetReaderInfo().model};
}

Glib::ustring CMainWindow::JournalAttempt(const STransferRecord& record)
{
    const int64_t now = JournalNowMs();
    const SJournalReader reader = _JournalReader();
    SJournalEntry entry = MakeJournalEntry(record, reader, now);
    m_SystemJournal.Post(TransferEventFields(entry, g_AppSet->GetSystemJournalKeys()));
    std::optional<int64_t> before;
    if (!entry.cardNumber.empty()) {
        try {
            before = m_JournalWriter.LastSuccess(&m_Journal, entry.cardNumber, now);
        } catch (const std::exception& e) {
            // The card goes out all the same; only the remark on its earlier transfer is missing.
            if (g_Debug.IsLoggable(LOG_ERROR))
                g_Debug.LogMsgFmt(LOG_ERROR, kMainWindowJournalLog, "looking up the card in the journal: %s", e.what());
        }
    }
    m_JournalWriter.Append(std::move(entry));
    return before ? SeenBeforeText(*before) : Glib::ustring();
}

void CMainWindow::on_journal_changed(unsigned int bits)
{
    if (bits & CJournalWriter::NMsgOpened) {
        const std::string message = m_JournalWriter.TakeOpenMessage();
        if (!message.empty()) {
            m_JournalBarLabel.set_text(message);
            m_JournalBar.set_visible(true);
        }
        // Opened only now: the writer may have just created the file or set a damaged one aside.
        if (!m_Journal.IsOpened()) {
            try {
                m_Journal.OpenExisting(m_sJournalPath, true);
            } catch (const std::exception& e) {
                if (g_Debug.IsLoggable(LOG_ERROR))
                    g_Debug.LogMsgFmt(LOG_ERROR, kMainWindowJournalLog, "reading the journal: %s", e.what());
            }
            m_JournalPage.SetJournal(m_Journal.IsOpened() ? &m_Journal : nullptr);
        }
    }
    if (bits & CJournalWriter::NMsgWritten)
        m_JournalPage.Refresh();
}

void CMainWindow::ResendFromJournal(const SJournalEntry& entry)
{
    m_ResendDelay.disconnect();
    auto send = [this, entry] {
        m_pTransfer->ResendKey(JournalEntryCard(entry), entry.keyText, entry.formatTitle, JournalKeyHasEscapes(entry));
    };
    if (g_AppSet->GetMethod() == TM_CLIPBOARD) {
        send();
        return;
    }
    // Keys pressed go to the window with the focus, which is this one while the operator picks the
    // row: it steps aside, and the key follows once the application worked in has the focus again.
    minimize();
    m_ResendDelay = Glib::signal_timeout().connect(
        [send] {
            send();
            return false;
        },
        static_cast<unsigned int>(kResendFocusDelay.count()));
}
