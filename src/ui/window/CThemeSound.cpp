#include "ui/window/CThemeSound.h"

#include <gsound.h>

#include "core/CDebugLog.h"

CThemeSound::~CThemeSound()
{
    if (m_pContext)
        g_object_unref(m_pContext);
}

void CThemeSound::Play(const char* eventId)
{
    GError* error = nullptr;
    if (!m_pContext) {
        m_pContext = gsound_context_new(nullptr, &error);
        if (!m_pContext) {
            _LogFailure(eventId, error ? error->message : "no sound context");
            g_clear_error(&error);
            return;
        }
    }
    // The sound is mixed and played by libcanberra's backend; only the lookup happens here.
    if (!gsound_context_play_simple(m_pContext, nullptr, &error, GSOUND_ATTR_EVENT_ID, eventId,
                                    GSOUND_ATTR_MEDIA_ROLE, "event", nullptr)) {
        _LogFailure(eventId, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

void CThemeSound::_LogFailure(const char* eventId, const char* reason)
{
    // Counted only once written: a log switched on later still learns why there is no sound.
    if (m_bFailureLogged || !g_Debug.IsLoggable(LOG_WARNING))
        return;
    m_bFailureLogged = true;
    g_Debug.LogMsgFmt(LOG_WARNING, "CThemeSound", "Sound \"%s\" not played (%s); later failures are not logged",
                      eventId, reason);
}
