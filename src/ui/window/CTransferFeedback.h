#pragma once

#include <giomm/application.h>

#include "transfer/STransferRecord.h"
#include "ui/window/CEventSound.h"

class CAppSettings;

/// Tells the operator how a transfer ended while their eyes are on the other application: a
/// sound of the desktop's theme for a success or a failure, and a desktop notification for a
/// failure while the window is in the background, each as the settings switch them. GUI thread
/// only; the window calls it.
class CTransferFeedback {
public:
    static constexpr const char* kSuccessSound = "complete";
    static constexpr const char* kFailureSound = "dialog-error";
    /// Every failure goes out under this id, so that a new one replaces the last instead of
    /// piling up in the desktop's list.
    static constexpr const char* kNotificationId = "transfer-failed";

    /// The application sends the notifications; it and the sound outlive this object.
    CTransferFeedback(Gio::Application& app, CEventSound& sound);
    CTransferFeedback(const CTransferFeedback&) = delete;
    CTransferFeedback& operator=(const CTransferFeedback&) = delete;

    /// A transfer has finished (an empty message is a success); `windowActive` tells whether the
    /// operator is looking at the window, which then shows the failure itself.
    void Finished(const STransferRecord& record, const CAppSettings& settings, bool windowActive);
    /// The window is in front again: a failure it shows needs no notification any more.
    void Withdraw();

private:
    void _Notify(const STransferRecord& record);

    Gio::Application& m_app;
    CEventSound& m_Sound;
    bool m_bNotified = false;
    bool m_bNoBusLogged = false;
};
