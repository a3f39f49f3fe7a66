#pragma once

#include "output/CSendKey.h"
#include "transfer/CKeyOutput.h"

class CShortcutKeys;

/// The key put on the clipboard, then the paste shortcut pressed on the virtual keyboard: any
/// character of any layout arrives, at the cost of one shortcut. Done once both are; a clipboard
/// that did not keep the key presses nothing, so nothing older is pasted.
class CPasteOutput : public CKeyOutput {
public:
    CPasteOutput(CKeyOutput& clipboard, CShortcutKeys& keyboard) : m_Clipboard(clipboard), m_Keyboard(keyboard) {}

    Glib::ustring Where() const override;
    void Put(const SKeyJob& job, Done done) override;
    /// Also keeps a key the clipboard is still settling from being pasted afterwards.
    void Cancel() override;

    /// The keys a setting names: Ctrl with the key of "v" in the layout, or Shift+Insert.
    static SShortcut ShortcutOf(PasteShortcut shortcut);

private:
    CKeyOutput& m_Clipboard;
    CShortcutKeys& m_Keyboard;
    /// Counts the cancels: a clipboard that reports after one presses nothing.
    unsigned m_nGeneration = 0;
};
