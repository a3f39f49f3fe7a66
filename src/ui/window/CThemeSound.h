#pragma once

#include "ui/window/CEventSound.h"

typedef struct _GSoundContext GSoundContext;

/// Plays event sounds of the desktop's theme through GSound (libcanberra), as GNOME does. The
/// context is made at the first sound, so that a run without sounds never opens the audio
/// system. The first failure is logged to the debug log; later ones are not, since a desk
/// without speakers would otherwise log every card.
class CThemeSound : public CEventSound {
public:
    CThemeSound() = default;
    ~CThemeSound() override;
    CThemeSound(const CThemeSound&) = delete;
    CThemeSound& operator=(const CThemeSound&) = delete;

    void Play(const char* eventId) override;

private:
    void _LogFailure(const char* eventId, const char* reason);

    GSoundContext* m_pContext = nullptr;
    bool m_bFailureLogged = false;
};
