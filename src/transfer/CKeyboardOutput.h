#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "transfer/CKeyOutput.h"

class CTypingThread;

/// The virtual keyboard as an output: texts go to the typing thread, which types them one after
/// the other, and each is reported once its last key is typed.
class CKeyboardOutput : public CKeyOutput {
public:
    explicit CKeyboardOutput(CTypingThread& typer) : m_Typer(typer) {}

    Glib::ustring Where() const override { return {}; }
    bool PlaysEscapes() const override { return true; }
    void Put(const SKeyJob& job) override;

    /// Reports the texts the typing thread has finished; call on its NMsgTyped notification.
    void TakeResults();

private:
    CTypingThread& m_Typer;
    /// Typing jobs and the tickets they carry, in the order they were queued.
    std::deque<std::pair<uint64_t, uint64_t>> m_Jobs;
};
