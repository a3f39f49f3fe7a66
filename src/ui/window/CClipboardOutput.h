#pragma once

#include <deque>
#include <utility>

#include "transfer/CKeyOutput.h"

class CDesktopClipboard;

/// The desktop's clipboard as an output of key texts: one text at a time, each reported done once
/// the desktop has kept it through the settle time, so that a refused one is never counted.
class CClipboardOutput : public CKeyOutput {
public:
    explicit CClipboardOutput(CDesktopClipboard& clipboard) : m_Clipboard(clipboard) {}

    /// Texts waiting for the clipboard, each for its settle time: beyond this the oldest is dropped.
    static constexpr std::size_t kMaxWaiting = 8;

    Glib::ustring Where() const override;
    void Put(const SKeyJob& job, Done done) override;
    void Cancel() override;

private:
    void _Next();

    CDesktopClipboard& m_Clipboard;
    std::deque<std::pair<Glib::ustring, Done>> m_Waiting;
    bool m_fBusy = false;
    /// Counts the cancels: a settle that ends after one starts nothing.
    unsigned m_nGeneration = 0;
};
