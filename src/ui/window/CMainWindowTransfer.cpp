/*
 * Turns the worker threads' notifications into window updates and shows the last transfer.
 * ThreadNotify only emits the dispatcher; on_notify then drains each source's pending message bits
 * and acts on search, connection, card, typing and journal changes. New cards go to the transfer
 * object one by one. A finished transfer's record is stored by SetLastTransferInfo and drawn by
 * UpdateLastTransferView, which fills time, counter, key, identifier bytes and the result mark.
 * Resetting the counter asks first and zeroes it only on OK.
 */
#include "ui/window/CMainWindow.h"

#include <ctime>

#include "core/Convert.h"
#include "core/i18n.h"
#include "ui/window/AppGlobals.h"

// Does no work of its own: the messages are collected later by on_notify from each source.
void CMainWindow::ThreadNotify()
{
    m_Dispatcher.emit();
}

void CMainWindow::on_notify()
{
    // ListChanged takes precedence over SearchingChanged: with both bits set, only
    // on_search_list_changed runs.
    unsigned int found = 0;
    m_Search.GetNMsgs(found);
    if (found & CSearchThread::ListChanged)
        on_search_list_changed();
    else if (found & CSearchThread::SearchingChanged)
        UpdateStatusLine();
    // The connection and card bits can arrive together and each is handled, the connection first.
    unsigned int bits = 0;
    m_Connect.GetNMsgs(bits);
    if (bits & NMsgConnection)
        on_connect_connection_changed();
    if (bits & NMsgCard)
        on_connect_card_changed();
    unsigned int typed = 0;
    m_Typer.GetNMsgs(typed);
    if (typed & CTypingThread::NMsgTyped)
        m_Keyboard.TakeResults();
    unsigned int journal = 0;
    m_JournalWriter.GetNMsgs(journal);
    // Any non-zero set of journal bits is passed on whole.
    if (journal != 0)
        on_journal_changed(journal);
}

void CMainWindow::on_connect_card_changed()
{
    std::vector<CardInfo> cards;
    // Each new card is handed to the transfer in the order GetNewCards returned it.
    m_Connect.GetNewCards(cards);
    for (const auto& card : cards)
        m_pTransfer->TransferCard(card);
}

void CMainWindow::SetLastTransferInfo(const STransferRecord& record, const Glib::ustring& seenBefore)
{
    m_LastTransfer = record;
    m_sSeenBefore = seenBefore;
    UpdateLastTransferView();
}

void CMainWindow::UpdateLastTransferView()
{
    // A zero time, or one localtime_r cannot convert, leaves the stamp empty, so the field is
    // cleared instead of keeping an old time.
    char stamp[32] = {};
    std::tm local{};
    if (m_LastTransfer.time > 0 && localtime_r(&m_LastTransfer.time, &local) != nullptr)
        std::strftime(stamp, sizeof(stamp), "%d.%m.%Y %H:%M:%S", &local);
    m_TimeEntry.set_text(stamp);
    UpdateCounterLabel();

    const CardInfo& card = m_LastTransfer.card;
    // A zero-length identifier means no card number was read.
    const bool hasCard = card.uid.length != 0;
    // A card whose number the reader could not give has no identifier, but it is a card's failure.
    const bool cardAttempt = hasCard || (card.dataStatus != MY_OK && card.dataStatus != MY_NO_DATA);
    // An empty message means success, as in CTransferFeedback::Finished.
    const bool failed = !m_LastTransfer.message.empty();
    Glib::ustring keyText;
    if (failed) {
        // The reason first, where a glance falls; then the card, so that it can be placed again.
        keyText = "<" + m_LastTransfer.message + ">";
        if (hasCard)
            keyText += " " + CardInfoToStr(card);
    } else if (hasCard) {
        keyText = CardInfoToStr(card);
    }
    // A card enrolled twice must catch the eye while it is still in the operator's hand.
    if (hasCard && !m_sSeenBefore.empty())
        keyText += " (" + m_sSeenBefore + ")";
    m_KeyEntry.set_text(keyText);
    if (hasCard && !m_sSeenBefore.empty()) {
        m_KeyEntry.set_icon_from_icon_name("dialog-information-symbolic", Gtk::Entry::IconPosition::SECONDARY);
        m_KeyEntry.set_icon_tooltip_text(m_sSeenBefore, Gtk::Entry::IconPosition::SECONDARY);
    } else {
        m_KeyEntry.unset_icon(Gtk::Entry::IconPosition::SECONDARY);
    }
    // A reason and a card together may be wider than the field in a long-worded language.
    m_KeyEntry.set_tooltip_text(keyText);
    // Worked cases: a failure with a card, or with a card-side dataStatus, is Failure; a failure
    // with neither, such as a message with dataStatus MY_NO_DATA, shows no mark; a success with a
    // card is Success; no card and no message shows nothing.
    m_ResultMark = failed ? (cardAttempt ? EResultMark::Failure : EResultMark::None)
                          : (hasCard ? EResultMark::Success : EResultMark::None);
    // Both classes are removed first, so the previous transfer's mark never stays beside a new
    // one.
    m_KeyEntry.remove_css_class("ks-error");
    m_KeyEntry.remove_css_class("ks-ready");
    switch (m_ResultMark) {
    case EResultMark::Failure:
        m_KeyEntry.add_css_class("ks-error");
        // The one-argument icon calls use the primary slot, while the seen-before note uses the
        // secondary one, so both can show at once.
        m_KeyEntry.set_icon_from_icon_name("dialog-error-symbolic");
        m_KeyEntry.set_icon_tooltip_text(_("Not transferred"));
        break;
    case EResultMark::Success:
        m_KeyEntry.add_css_class("ks-ready");
        m_KeyEntry.set_icon_from_icon_name("emblem-ok-symbolic");
        m_KeyEntry.set_icon_tooltip_text(_("Transferred"));
        break;
    case EResultMark::None:
        m_KeyEntry.unset_icon();
        break;
    }
    // With no card in the record, the bytes view falls back to the last card identifier kept in
    // the settings.
    const CardUID& last = hasCard ? card.uid : g_AppSet->GetLastCardUid();
    m_BytesView.set_bytes(last.bytes, last.length);
    // A failure transferred nothing: the previous card's key must not look like this card's.
    m_TransferredEntry.set_text(failed ? "" : m_LastTransfer.key);
    m_WhereEntry.set_text(failed ? "" : m_LastTransfer.where);
    // The hint is set every time but shown only for a failure that has one.
    m_ResultHint.set_text(m_LastTransfer.hint);
    m_ResultHint.set_visible(failed && !m_LastTransfer.hint.empty());
}

void CMainWindow::UpdateCounterLabel()
{
    m_CounterEntry.set_text(UIntToStr(g_AppSet->GetTransferCount()));
}

void CMainWindow::on_button_reset()
{
    m_Message.Ask(*this, _("Set the counter of transferred cards back to 0?"), _("Reset"),
                  sigc::mem_fun(*this, &CMainWindow::on_reset_response));
}

void CMainWindow::on_reset_response(int response)
{
    // Any answer but OK leaves the counter as it is.
    if (response != Gtk::ResponseType::OK)
        return;
    g_AppSet->SetTransferCount(0);
    UpdateCounterLabel();
}

CMainWindow::SLastTransferView CMainWindow::GetLastTransferView() const
{
    // Reads back the displayed texts in field order: time, counter, key, transferred key, place.
    return {m_TimeEntry.get_text(), m_CounterEntry.get_text(), m_KeyEntry.get_text(), m_TransferredEntry.get_text(),
            m_WhereEntry.get_text()};
}
