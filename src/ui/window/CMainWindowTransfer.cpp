#include "ui/window/CMainWindow.h"

#include <ctime>

#include "core/Convert.h"
#include "ui/window/AppGlobals.h"

void CMainWindow::ThreadNotify()
{
    m_Dispatcher.emit();
}

void CMainWindow::on_notify()
{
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
        m_Keyboard.TakeResults();
}

void CMainWindow::on_connect_card_changed()
{
    std::vector<CardInfo> cards;
    m_Connect.GetNewCards(cards);
    for (const auto& card : cards)
        m_pTransfer->TransferCard(card);
}

void CMainWindow::SetLastTransferInfo(const STransferRecord& record)
{
    m_LastTransfer = record;
    UpdateLastTransferView();
}

void CMainWindow::UpdateLastTransferView()
{
    char stamp[32] = {};
    std::tm local{};
    if (m_LastTransfer.time > 0 && localtime_r(&m_LastTransfer.time, &local) != nullptr)
        std::strftime(stamp, sizeof(stamp), "%d.%m.%Y %H:%M:%S", &local);
    m_TimeEntry.set_text(stamp);
    UpdateCounterLabel();

    Glib::ustring keyText;
    if (!m_LastTransfer.message.empty()) {
        keyText = "<" + m_LastTransfer.message + ">";
    } else if (m_LastTransfer.card.uid.length != 0) {
        keyText = CardInfoToStr(m_LastTransfer.card);
    }
    m_KeyEntry.set_text(keyText);
    const CardUID& last = g_AppSet->GetLastCardUid();
    m_BytesView.set_bytes(last.bytes, last.length);
    m_TransferredEntry.set_text(m_LastTransfer.key);
    m_WhereEntry.set_text(m_LastTransfer.where);
}

void CMainWindow::UpdateCounterLabel()
{
    m_CounterEntry.set_text(UIntToStr(g_AppSet->GetTransferCount()));
}

void CMainWindow::on_button_reset()
{
    g_AppSet->SetTransferCount(0);
    UpdateCounterLabel();
}

CMainWindow::SLastTransferView CMainWindow::GetLastTransferView() const
{
    return {m_TimeEntry.get_text(), m_CounterEntry.get_text(), m_KeyEntry.get_text(), m_TransferredEntry.get_text(),
            m_WhereEntry.get_text()};
}
