/*
 * Chains two outputs. The clipboard takes the key first, and only once it reports success is the
 * paste shortcut pressed on the keyboard. The keyboard's report then becomes the caller's result.
 */
#include "transfer/CPasteOutput.h"

#include <linux/input-event-codes.h>

#include "core/i18n.h"
#include "transfer/CKeyboardOutput.h"

Glib::ustring CPasteOutput::Where() const
{
    return _("Pasted from the clipboard");
}

SShortcut CPasteOutput::ShortcutOf(PasteShortcut shortcut)
{
    if (shortcut == PS_SHIFT_INSERT)
        return {CSendKey::kModShift, 0, KEY_INSERT};
    return {CSendKey::kModCtrl, 'v', KEY_V};
}

void CPasteOutput::Cancel()
{
    ++m_nGeneration;
    m_Clipboard.Cancel();
}

void CPasteOutput::Put(const SKeyJob& job, Done done)
{
    m_Clipboard.Put(job, [this, generation = m_nGeneration, shortcut = ShortcutOf(job.pasteShortcut),
                          layout = job.keyboardLayout, done = std::move(done)](const SOutputResult& held) {
        if (generation != m_nGeneration)
            return;
        // A clipboard failure is the final result and goes straight to the caller; the shortcut is
        // pressed only after a success.
        if (!held.ok) {
            done(held);
            return;
        }
        m_Keyboard.PutShortcut(shortcut, layout, done);
    });
}
