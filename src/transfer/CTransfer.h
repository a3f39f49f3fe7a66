#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "core/CardTypes.h"
#include "settings/SettingsTypes.h"
#include "transfer/CKeyOutput.h"
#include "transfer/CRepeatGuard.h"
#include "transfer/STransferRecord.h"

class CAppDatabase;
class CAppSettings;

/// A card's way to its key text and out: chooses the number (the identifier, or what was read
/// from card memory), formats it with the selected format, hands the key to the output of the
/// method in use, and, once the output has reported, counts the transfer and records it as the
/// last one. Attempts finish in the order their cards came, whatever order the outputs report in.
/// While the "repeat-guard" setting is on, a card read again within "repeat-guard-seconds" of a
/// read of it that was transferred (or is still being put out) is refused.
/// GUI thread only.
class CTransfer {
public:
    using OnFinished = std::function<void(const STransferRecord& record)>;
    using Clock = std::function<CRepeatGuard::TimePoint()>;

    /// The settings give the method, the format and the keyboard layout of each card, and keep
    /// the counter, the last card and the last transfer.
    CTransfer(CAppDatabase& formats, CAppSettings& settings);
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    /// The output of `method`; null leaves the method without one. Outputs outlive the transfer
    /// or are replaced before they go.
    void SetOutput(TransferMethod method, CKeyOutput* output);
    /// Runs for each attempt once it is finished, in card order.
    void SetOnFinished(OnFinished callback) { m_OnFinished = std::move(callback); }
    /// The clock that times each read for the repeated-read guard; std::chrono::steady_clock
    /// unless replaced.
    void SetClock(Clock clock) { m_Clock = std::move(clock); }

    /// One attempt for `card`.
    void TransferCard(const CardInfo& card);
    /// One attempt that hands `key`, made earlier for `card` with the format `formatTitle`, to the
    /// output of the method in use, as a card's key goes: the operator's "type it again". `key`
    /// holds escapes when `keyHasEscapes` (as the keyboard is given them), else it is plain text.
    void ResendKey(const CardInfo& card, const Glib::ustring& key, const Glib::ustring& formatTitle,
                   bool keyHasEscapes);
    /// Drops every attempt not yet finished and what the outputs have not begun: after "Enabled"
    /// is switched off, the port changed or the window closed, nothing more is typed or counted.
    void Cancel();
    /// Attempts handed to an output and not yet finished, with those waiting behind them.
    std::size_t PendingCount() const { return m_Pending.size(); }

    /// The last transfer of an earlier run, when the settings kept one.
    std::optional<STransferRecord> KeptLastTransfer() const;

private:
    struct SPending {
        uint64_t ticket = 0;
        bool done = false;
        bool counted = false;
        CRepeatGuard::TimePoint readAt;
        STransferRecord record;
    };

    /// True when the guard is on and `card` came within its seconds of a read of it that was
    /// transferred or is still being put out.
    bool _Repeated(const CardInfo& card, CRepeatGuard::TimePoint now) const;

    /// The output of the method in use, or the reason in `record.message`.
    CKeyOutput* _Output(STransferRecord& record);
    /// The output's key for `number`, or the reason in `pending.record.message`.
    CKeyOutput* _MakeKey(const CardUID& number, SPending& pending);
    /// Queues the attempt and hands `job` to `output` (none: the attempt is finished as it is).
    void _Hand(SPending attempt, CKeyOutput* output, const SKeyJob& job);
    void _OutputDone(uint64_t ticket, const SOutputResult& result);
    void _Finish();
    void _Record(const STransferRecord& record);

    CAppDatabase& m_Formats;
    CAppSettings& m_Settings;
    std::map<TransferMethod, CKeyOutput*> m_Outputs;
    std::deque<SPending> m_Pending;
    uint64_t m_nLastTicket = 0;
    OnFinished m_OnFinished;
    CRepeatGuard m_Guard;
    Clock m_Clock = [] { return std::chrono::steady_clock::now(); };
};
