#pragma once

/// A sound of the desktop's sound theme, named by its event id ("complete", "dialog-error").
/// GUI thread only.
class CEventSound {
public:
    virtual ~CEventSound() = default;
    /// Starts the sound and returns at once. A sound that cannot be played is not the operator's
    /// problem: it never stops the caller and never raises a dialog.
    virtual void Play(const char* eventId) = 0;
};
