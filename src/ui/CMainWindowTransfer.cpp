/*
 * Carries each new card to its key and out, on the GUI thread. ThreadNotify only emits a
 * dispatcher; on_notify then reads the message bits of the search, connection and typing threads.
 * Each new card becomes an attempt in m_PendingTransfers: a keyboard attempt waits for the typing
 * thread's result under its job number, while clipboard and failed attempts are done at once.
 * _FinishTransfers retires attempts only from the front, so the counter and the "Last transfer"
 * frame follow card order however late typing results arrive.
 */
#include "CMainWindow.h"

#include <algorithm>
#include <ctime>

#include <gdkmm/clipboard.h>

#include "core/Convert.h"
#include "core/i18n.h"
#include "format/FormatKey.h"
#include "output/KeyEscape.h"
#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"

namespace {

// Finds the format chosen in the settings by its id; an id no format has gives a null pointer,
// which callers report as "Format is not specified.".
Glib::RefPtr<CFmt> _SelectedFormat()
{
    const int index = g_Db->FindFormatById(g_AppSet->GetFormatId());
    return index < 0 ? Glib::RefPtr<CFmt>() : g_Db->GetFormat(index);
}

CardUID _DataAsUid(const CardInfo& card)
{
    CardUID uid;
    // The length is the smallest of dataSize, the card's data buffer and CardUID::kMaxLength, so
    // the copy never runs past either array.
    const uint32_t n = std::min<uint32_t>(card.dataSize, std::min<uint32_t>(sizeof(card.data), CardUID::kMaxLength));
    uid.length = static_cast<int8_t>(n);
    std::copy(card.data, card.data + n, uid.bytes);
    return uid;
}

} // namespace

void CMainWindow::ThreadNotify()
{
    // Called from other threads; it only signals the dispatcher, and the work runs in on_notify on
    // the GUI thread.
    m_Dispatcher.emit();
}

void CMainWindow::on_notify()
{
    // Handled in a fixed order: the search list, then the connection state before that batch's new
    // cards, then typing results.
    unsigned int found = 0;
    m_Search.GetNMsgs(found);
    if (found & CSearchThread::ListChanged)
        on_search_list_changed();
    unsigned int bits = 0;
    m_Connect.GetNMsgs(bits);
    if (bits & NMsgConnection)
        on_connect_connection_changed();
    if (bits & NMsgCard)
        on_connect_card_changed();
    unsigned int typed = 0;
    m_Typer.GetNMsgs(typed);
    if (typed & CTypingThread::NMsgTyped)
        on_typer_done();
}

void CMainWindow::on_connect_card_changed()
{
    std::vector<CardInfo> cards;
    m_Connect.GetNewCards(cards);
    for (const auto& card : cards)
        TrasferCard(card);
}

void CMainWindow::TrasferCard(const CardInfo& card)
{
    SPendingTransfer attempt;
    attempt.card = card;
    CardUID number;
    bool transfer = true;
    // MY_NO_DATA means no memory was read, so the identifier is the number; MY_OK means memory was
    // read and it replaces the identifier; any other status becomes the message and nothing is put
    // out.
    if (card.dataStatus == MY_NO_DATA) {
        number = card.uid;
    } else if (card.dataStatus == MY_OK) {
        number = _DataAsUid(card);
    } else {
        attempt.message = get_my_error_text(card.dataStatus);
        transfer = false;
    }
    if (transfer) {
        try {
            switch (g_AppSet->GetMethod()) {
            case TM_KEYBOARD:
                TransferCardToKeyboard(number, attempt.key, attempt.where, attempt.message, attempt.job);
                break;
            case TM_CLIPBOARD:
                attempt.where = _("Clipboard");
                // A clipboard transfer ends here, so it is counted at once when the format was
                // found and the text set.
                attempt.counted = TransferCardToClipboard(number, attempt.key, attempt.message);
                break;
            default:
                attempt.message = _("Unknown transfer method.");
                break;
            }
        } catch (const std::exception& e) {
            // A throw from formatting or output becomes the attempt's message instead of leaving
            // the loop over new cards.
            attempt.message = e.what();
        }
    }
    // A zero job means nothing was handed to the typing thread (clipboard, error, or no format),
    // so the attempt is finished now; otherwise it waits for on_typer_done.
    attempt.done = attempt.job == 0;
    m_PendingTransfers.push_back(std::move(attempt));
    _FinishTransfers();
}

void CMainWindow::on_typer_done()
{
    std::vector<CTypingThread::SResult> results;
    m_Typer.GetResults(results);
    for (const auto& result : results) {
        // Results are matched to attempts by job number; a result with no matching attempt is
        // skipped.
        const auto it = std::find_if(m_PendingTransfers.begin(), m_PendingTransfers.end(),
                                     [&](const SPendingTransfer& t) { return t.job == result.job; });
        if (it == m_PendingTransfers.end())
            continue;
        it->done = true;
        switch (result.outcome) {
        case CTypingThread::EOutcome::Typed:
            // Only a typed key is counted; the two failures leave counted as it was and set a
            // message.
            it->counted = true;
            break;
        case CTypingThread::EOutcome::CannotType:
            it->message = _("Cannot type on the keyboard.");
            break;
        case CTypingThread::EOutcome::NoKeyForChar:
            it->message = Glib::ustring::sprintf(_("Cannot type \"%s\" with the keyboard layout %s."),
                                                 Glib::ustring(1, result.ch), result.layoutName);
            break;
        }
    }
    _FinishTransfers();
}

void CMainWindow::_FinishTransfers()
{
    // Stops at the first unfinished attempt, so a clipboard attempt waits behind an earlier
    // keyboard one that is still being typed.
    while (!m_PendingTransfers.empty() && m_PendingTransfers.front().done) {
        const SPendingTransfer attempt = std::move(m_PendingTransfers.front());
        m_PendingTransfers.pop_front();
        if (attempt.counted)
            g_AppSet->SetTransferCount(g_AppSet->GetTransferCount() + 1);
        // The time recorded is when the attempt is retired, not when its card was read.
        SetLastTransferInfo(std::time(nullptr), attempt.card, attempt.message, attempt.key, attempt.where);
    }
}

bool CMainWindow::TransferCardToKeyboard(const CardUID& uid, Glib::ustring& key, Glib::ustring& where,
                                         Glib::ustring& message, uint64_t& job)
{
    where.clear();
    // Reset first, so a missing format leaves job zero and the attempt is treated as finished; an
    // empty `where` stands for the keyboard.
    job = 0;
    const auto format = _SelectedFormat();
    if (!format) {
        message = _("Format is not specified.");
        return false;
    }
    key = FormatKey(format->GetPattern(), format->GetParams(), uid);
    // The result comes back later through on_typer_done, matched by this job number.
    job = m_Typer.Type(key, g_AppSet->GetKeyboardLayout());
    return true;
}

bool CMainWindow::TransferCardToClipboard(const CardUID& uid, Glib::ustring& key, Glib::ustring& message)
{
    const auto format = _SelectedFormat();
    if (!format) {
        message = _("Format is not specified.");
        return false;
    }
    // The clipboard gets the decoded text: character escapes turned into characters, key and pause
    // escapes removed.
    key = DecodeEscape(FormatKey(format->GetPattern(), format->GetParams(), uid));
    get_clipboard()->set_text(key);
    return true;
}

void CMainWindow::SetLastTransferInfo(std::time_t time, const CardInfo& card, const Glib::ustring& message,
                                      const Glib::ustring& key, const Glib::ustring& where)
{
    m_tLastTime = time;
    m_LastCard = card;
    // Settings are written only for a card with an identifier or a read status other than
    // MY_NO_DATA; an empty card with no data updates only the window.
    if (!(card.uid.length == 0 && card.dataStatus == MY_NO_DATA)) {
        CardUID number;
        if (card.dataStatus == MY_NO_DATA)
            number = card.uid;
        else if (card.dataStatus == MY_OK)
            number = _DataAsUid(card);
        g_AppSet->SetLastCard(card.type, number);
        g_AppSet->SetLastTransfer(static_cast<int64_t>(time), key);
        g_AppSet->NotifyObservers();
    }
    m_sLastMessage = message;
    m_sLastKey = key;
    m_sLastWhere = where;
    UpdateLastTransferView();
}

void CMainWindow::_RestoreLastTransfer()
{
    // Kept only while saving is on; a profile that never transferred keeps the frame empty.
    if (!g_AppSet->GetSaveTransferInfo() || g_AppSet->GetLastTransferTime() <= 0)
        return;
    m_tLastTime = static_cast<std::time_t>(g_AppSet->GetLastTransferTime());
    m_LastCard = CardInfo();
    m_LastCard.type = g_AppSet->GetLastCardType();
    m_LastCard.uid = g_AppSet->GetLastCardUid();
    m_sLastKey = g_AppSet->GetLastTransferKey();
    UpdateLastTransferView();
}

void CMainWindow::UpdateLastTransferView()
{
    // The stamp stays empty when no time is known or localtime_r fails; 32 bytes hold the 19
    // characters of "dd.mm.yyyy hh:mm:ss".
    char stamp[32] = {};
    std::tm local{};
    if (m_tLastTime > 0 && localtime_r(&m_tLastTime, &local) != nullptr)
        std::strftime(stamp, sizeof(stamp), "%d.%m.%Y %H:%M:%S", &local);
    m_TimeEntry.set_text(stamp);
    UpdateCounterLabel();

    Glib::ustring keyText;
    // A failure message fills the key field in angle brackets; otherwise the card is shown, or
    // nothing for an empty identifier.
    if (!m_sLastMessage.empty()) {
        keyText = "<" + m_sLastMessage + ">";
    } else if (m_LastCard.uid.length != 0) {
        keyText = CardInfoToStr(m_LastCard);
    }
    m_KeyEntry.set_text(keyText);
    // The bytes come from the number kept in the settings, which SetLastTransferInfo writes from
    // card memory when memory was read.
    const CardUID& last = g_AppSet->GetLastCardUid();
    m_BytesView.set_bytes(last.bytes, last.length);
    m_TransferredEntry.set_text(m_sLastKey);
    m_WhereEntry.set_text(m_sLastWhere);
}

void CMainWindow::UpdateCounterLabel()
{
    m_CounterEntry.set_text(UIntToStr(g_AppSet->GetTransferCount()));
}

void CMainWindow::on_button_reset()
{
    // Only the counter is reset; the last transfer stays on show.
    g_AppSet->SetTransferCount(0);
    UpdateCounterLabel();
}

CMainWindow::SLastTransferView CMainWindow::GetLastTransferView() const
{
    return {m_TimeEntry.get_text(), m_CounterEntry.get_text(), m_KeyEntry.get_text(), m_TransferredEntry.get_text(),
            m_WhereEntry.get_text()};
}
