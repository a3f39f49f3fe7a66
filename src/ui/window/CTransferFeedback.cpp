#include "ui/window/CTransferFeedback.h"

#include <giomm/notification.h>
#include <giomm/themedicon.h>

#include "core/CDebugLog.h"
#include "core/i18n.h"
#include "settings/CAppSettings.h"

CTransferFeedback::CTransferFeedback(Gio::Application& app, CEventSound& sound) : m_app(app), m_Sound(sound)
{
}

void CTransferFeedback::Finished(const STransferRecord& record, const CAppSettings& settings, bool windowActive)
{
    const bool failed = !record.message.empty();
    if (failed ? settings.GetSoundFailure() : settings.GetSoundSuccess())
        m_Sound.Play(failed ? kFailureSound : kSuccessSound);
    if (!failed)
        Withdraw();
    else if (!windowActive && settings.GetNotifyFailure())
        _Notify(record);
}

void CTransferFeedback::Withdraw()
{
    if (!m_bNotified)
        return;
    m_bNotified = false;
    m_app.withdraw_notification(kNotificationId);
}

void CTransferFeedback::_Notify(const STransferRecord& record)
{
    // Without a session bus GLib has nobody to hand the notification to and would complain on
    // every failure; the window still shows it.
    if (!m_app.is_registered() || !m_app.get_dbus_connection()) {
        if (!m_bNoBusLogged && g_Debug.IsLoggable(LOG_INFO)) {
            m_bNoBusLogged = true;
            g_Debug.LogMsg(LOG_INFO, "CTransferFeedback", "No session bus: failed transfers are not notified");
        }
        return;
    }
    // The reason first, then the card, so that the operator knows which card to place again.
    Glib::ustring body = record.message;
    if (record.card.uid.length != 0)
        body += "\n" + CardInfoToStr(record.card);
    auto notification = Gio::Notification::create(_("Card not transferred"));
    notification->set_body(body);
    notification->set_icon(Gio::ThemedIcon::create("dialog-error"));
    // A card that was not transferred waits for the operator to place it again.
    notification->set_priority(Gio::Notification::Priority::HIGH);
    m_app.send_notification(kNotificationId, notification);
    m_bNotified = true;
}
