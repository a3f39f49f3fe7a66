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

Glib::RefPtr<CFmt> _SelectedFormat()
{
    const int index = g_Db->FindFormatById(g_AppSet->GetFormatId());
    return index < 0 ? Glib::RefPtr<CFmt>() : g_Db->GetFormat(index);
}

CardUID _DataAsUid(const CardInfo& card)
{
    CardUID uid;
    const uint32_t n = std::min<uint32_t>(card.dataSize, std::min<uint32_t>(sizeof(card.data), CardUID::kMaxLength));
    uid.length = static_cast<int8_t>(n);
    std::copy(card.data, card.data + n, uid.bytes);
    return uid;
}

} // namespace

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
    Glib::ustring message, key, where;
    CardUID number;
    bool transfer = true;
    if (card.dataStatus == MY_NO_DATA) {
        number = card.uid;
    } else if (card.dataStatus == MY_OK) {
        number = _DataAsUid(card);
    } else {
        message = get_my_error_text(card.dataStatus);
        transfer = false;
    }
    if (transfer) {
        try {
            bool done = false;
            switch (g_AppSet->GetMethod()) {
            case TM_KEYBOARD:
                done = TransferCardToKeyboard(number, key, where, message);
                break;
            case TM_CLIPBOARD:
                where = _("Clipboard");
                done = TransferCardToClipboard(number, key, message);
                break;
            default:
                message = _("Unknown transfer method.");
                break;
            }
            if (done)
                g_AppSet->SetTransferCount(g_AppSet->GetTransferCount() + 1);
        } catch (const std::exception& e) {
            message = e.what();
        }
    }
    SetLastTransferInfo(std::time(nullptr), card, message, key, where);
}

bool CMainWindow::TransferCardToKeyboard(const CardUID& uid, Glib::ustring& key, Glib::ustring& where,
                                         Glib::ustring& message)
{
    where.clear();
    const auto format = _SelectedFormat();
    if (!format) {
        message = _("Format is not specified.");
        return false;
    }
    key = FormatKey(format->GetPattern(), format->GetParams(), uid);
    if (!m_SendKey.TypeKey(key)) {
        message = _("Cannot type on the keyboard.");
        return false;
    }
    return true;
}

bool CMainWindow::TransferCardToClipboard(const CardUID& uid, Glib::ustring& key, Glib::ustring& message)
{
    const auto format = _SelectedFormat();
    if (!format) {
        message = _("Format is not specified.");
        return false;
    }
    key = DecodeEscape(FormatKey(format->GetPattern(), format->GetParams(), uid));
    get_clipboard()->set_text(key);
    return true;
}

void CMainWindow::SetLastTransferInfo(std::time_t time, const CardInfo& card, const Glib::ustring& message,
                                      const Glib::ustring& key, const Glib::ustring& where)
{
    m_tLastTime = time;
    m_LastCard = card;
    if (!(card.uid.length == 0 && card.dataStatus == MY_NO_DATA)) {
        CardUID number;
        if (card.dataStatus == MY_NO_DATA)
            number = card.uid;
        else if (card.dataStatus == MY_OK)
            number = _DataAsUid(card);
        g_AppSet->SetLastCard(card.type, number);
        g_AppSet->NotifyObservers();
    }
    m_sLastMessage = message;
    m_sLastKey = key;
    m_sLastWhere = where;
    UpdateLastTransferView();
}

void CMainWindow::UpdateLastTransferView()
{
    char stamp[32];
    std::tm local{};
    localtime_r(&m_tLastTime, &local);
    std::strftime(stamp, sizeof(stamp), "%d.%m.%Y %H:%M:%S", &local);
    m_TimeEntry.set_text(stamp);
    UpdateCounterLabel();

    Glib::ustring keyText;
    if (!m_sLastMessage.empty()) {
        keyText = "<" + m_sLastMessage + ">";
    } else if (m_LastCard.uid.length != 0) {
        keyText = CardInfoToStr(m_LastCard);
    }
    m_KeyEntry.set_text(keyText);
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
    g_AppSet->SetTransferCount(0);
    UpdateCounterLabel();
}

CMainWindow::SLastTransferView CMainWindow::GetLastTransferView() const
{
    return {m_TimeEntry.get_text(), m_CounterEntry.get_text(), m_KeyEntry.get_text(), m_TransferredEntry.get_text(),
            m_WhereEntry.get_text()};
}
