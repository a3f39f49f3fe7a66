#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "output/CSendKey.h"
#include "transfer/CKeyOutput.h"

class CTypingThread;

/// What to do when opening the keyboard device was refused (`openError` EACCES or EPERM): the
/// udev rule, or the group that owns the device; empty for any other failure, which no
/// permission would cure.
Glib::ustring KeyboardPermissionHint(int openError, const std::string& group);

/// What presses shortcuts: the virtual keyboard.
class CShortcutKeys {
public:
    virtual ~CShortcutKeys() = default;
    /// Presses `shortcut`, its key found in the layout `keyboardLayout` asks for; `done` as for Put.
    virtual void PutShortcut(const SShortcut& shortcut, const std::string& keyboardLayout, CKeyOutput::Done done) = 0;
};

/// The virtual keyboard as an output: texts go to the typing thread, which types them one after
/// the other, and each is reported once its last key is typed.
class CKeyboardOutput : public CKeyOutput, public CShortcutKeys {
public:
    explicit CKeyboardOutput(CTypingThread& typer) : m_Typer(typer) {}

    Glib::ustring Where() const override { return {}; }
    bool PlaysEscapes() const override { return true; }
    void Put(const SKeyJob& job, Done done) override;
    /// In turn with the texts.
    void PutShortcut(const SShortcut& shortcut, const std::string& keyboardLayout, Done done) override;
    void Cancel() override;

    /// Reports what the typing thread has finished; call on its NMsgTyped notification.
    void TakeResults();

private:
    CTypingThread& m_Typer;
    /// Typing jobs and whom to tell, in the order they were queued.
    std::deque<std::pair<uint64_t, Done>> m_Jobs;
};
