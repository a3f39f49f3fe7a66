/*
 * Turns a read card into a key and hands it to the output the settings name, keeping every attempt
 * in a ticketed pending queue. TransferCard and ResendKey build an attempt, _Hand queues it and
 * starts the output, and _OutputDone marks it done when the output reports. _Finish then releases
 * done attempts strictly in queue order: it counts successes, saves the last card and key, and
 * tells the listener. The repeat guard refuses the same card within the configured window; it is
 * fed by successful transfers and by attempts still waiting.
 */
#include "transfer/CTransfer.h"

#include <algorithm>
#include <exception>

#include "core/i18n.h"
#include "output/KeyEscape.h"
#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"

namespace {

/// The number a card stands for: its identifier, or the bytes read from its memory; empty when
/// reading the memory failed.
CardUID _CardNumber(const CardInfo& card)
{
    // For MY_OK the length is clamped to the smallest of the reported size, the data buffer and
    // CardUID's capacity; any other status leaves the default, empty number.
    CardUID number;
    if (card.dataStatus == MY_NO_DATA) {
        number = card.uid;
    } else if (card.dataStatus == MY_OK) {
        const uint32_t n =
            std::min<uint32_t>(card.dataSize, std::min<uint32_t>(sizeof(card.data), CardUID::kMaxLength));
        number.length = static_cast<int8_t>(n);
        std::copy(card.data, card.data + n, number.bytes);
    }
    return number;
}

} // namespace

CTransfer::CTransfer(CAppDatabase& formats, CAppSettings& settings) : m_Formats(formats), m_Settings(settings)
{
}

void CTransfer::SetOutput(TransferMethod method, CKeyOutput* output)
{
    m_Outputs[method] = output;
}

void CTransfer::TransferCard(const CardInfo& card)
{
    SPending attempt;
    attempt.ticket = ++m_nLastTicket;
    attempt.readAt = m_Clock();
    attempt.record.card = card;
    attempt.record.method = m_Settings.GetMethod();
    CKeyOutput* output = nullptr;
    // The repeat check comes before the data status, so a repeated card is refused even when its
    // memory read failed, and no output is started.
    if (_Repeated(card, attempt.readAt)) {
        attempt.record.message = Glib::ustring::sprintf(_("Same card again within %u s: not transferred"),
                                                        m_Settings.GetRepeatGuardSeconds());
        attempt.record.repeated = true;
    } else if (card.dataStatus == MY_NO_DATA || card.dataStatus == MY_OK) {
        output = _MakeKey(_CardNumber(card), attempt);
    } else {
        attempt.record.message = get_my_error_text(card.dataStatus);
    }
    // An attempt with no output is done at once and leaves through _Finish inside _Hand, in order
    // behind any attempts still waiting.
    attempt.done = output == nullptr;
    const SKeyJob job{attempt.record.key, m_Settings.GetKeyboardLayout(), m_Settings.GetPasteShortcut()};
    _Hand(std::move(attempt), output, job);
}

void CTransfer::Cancel()
{
    // Pending attempts are dropped without being recorded or counted; reports that arrive later
    // find no ticket.
    m_Pending.clear();
    for (const auto& [method, output] : m_Outputs)
        if (output)
            output->Cancel();
}

bool CTransfer::_Repeated(const CardInfo& card, CRepeatGuard::TimePoint now) const
{
    if (!m_Settings.GetRepeatGuard())
        return false;
    const std::chrono::seconds window(m_Settings.GetRepeatGuardSeconds());
    if (m_Guard.Recent(card, now, window))
        return true;
    // A reader that repeats a card while its key is still being typed must not have it typed twice.
    return std::any_of(m_Pending.begin(), m_Pending.end(), [&](const SPending& p) {
        // Only attempts still waiting for their output count here; finished successes are already
        // in the guard.
        return !p.done && CRepeatGuard::SameCard(p.record.card, card) && now - p.readAt < window;
    });
}

void CTransfer::ResendKey(const CardInfo& card, const Glib::ustring& key, const Glib::ustring& formatTitle,
                          bool keyHasEscapes)
{
    SPending attempt;
    attempt.ticket = ++m_nLastTicket;
    // Sent again is transferred: the guard keeps the card from being transferred once more at once.
    attempt.readAt = m_Clock();
    attempt.record.card = card;
    attempt.record.method = m_Settings.GetMethod();
    attempt.record.formatTitle = formatTitle;
    CKeyOutput* output = _Output(attempt.record);
    // With an output that plays escapes and a plain key, each backslash is doubled so that it
    // comes out as a backslash; for example, a\b becomes a\\b.
    if (output && output->PlaysEscapes() && !keyHasEscapes) {
        // A plain text typed again must come out as it is: its backslashes are no escapes.
        for (const gunichar c : key)
            attempt.record.key += c == '\\' ? Glib::ustring("\\\\") : Glib::ustring(1, c);
    } else {
        // Otherwise an escaped key going to an output that does not play escapes is decoded; every
        // other case passes the key unchanged.
        attempt.record.key = output && !output->PlaysEscapes() && keyHasEscapes ? DecodeEscape(key) : key;
    }
    attempt.done = output == nullptr;
    const SKeyJob job{attempt.record.key, m_Settings.GetKeyboardLayout(), m_Settings.GetPasteShortcut()};
    _Hand(std::move(attempt), output, job);
}

void CTransfer::_Hand(SPending attempt, CKeyOutput* output, const SKeyJob& job)
{
    const uint64_t ticket = attempt.ticket;
    m_Pending.push_back(std::move(attempt));
    if (output) {
        // An output may report from inside Put: the attempt is queued first, and not touched after.
        try {
            output->Put(job, [this, ticket](const SOutputResult& result) { _OutputDone(ticket, result); });
        } catch (const std::exception& e) {
            // A throwing Put never calls done, so the failure is reported here. _OutputDone
            // already runs _Finish, hence the early return.
            _OutputDone(ticket, {false, e.what()});
            return;
        }
    }
    _Finish();
}

CKeyOutput* CTransfer::_Output(STransferRecord& record)
{
    const auto found = m_Outputs.find(m_Settings.GetMethod());
    CKeyOutput* output = found != m_Outputs.end() ? found->second : nullptr;
    if (!output) {
        record.message = _("Unknown transfer method.");
        return nullptr;
    }
    record.where = output->Where();
    return output;
}

CKeyOutput* CTransfer::_MakeKey(const CardUID& number, SPending& attempt)
{
    STransferRecord& record = attempt.record;
    CKeyOutput* output = _Output(record);
    if (!output)
        return nullptr;
    const int index = m_Formats.FindFormatById(m_Settings.GetFormatId());
    // A format id that is not stored yields a null format, which is reported as a missing format.
    const Glib::RefPtr<CFmt> format = index < 0 ? Glib::RefPtr<CFmt>() : m_Formats.GetFormat(index);
    if (!format) {
        record.message = _("Format is not specified.");
        return nullptr;
    }
    record.formatTitle = format->GetTitle();
    try {
        // A format that throws leaves the attempt without an output, and the exception's text
        // becomes its message.
        record.key = format->FormatKey(number);
        if (!output->PlaysEscapes())
            record.key = DecodeEscape(record.key);
    } catch (const std::exception& e) {
        record.message = e.what();
        return nullptr;
    }
    return output;
}

void CTransfer::_OutputDone(uint64_t ticket, const SOutputResult& result)
{
    const auto it =
        std::find_if(m_Pending.begin(), m_Pending.end(), [&](const SPending& p) { return p.ticket == ticket; });
    // An unknown ticket belongs to an attempt dropped by Cancel; a done attempt has already been
    // reported, so a second report is ignored.
    if (it == m_Pending.end() || it->done)
        return;
    it->done = true;
    it->counted = result.ok;
    // Only a transfer arms the guard: after a failure the operator places the card again at once.
    if (result.ok) {
        m_Guard.Transferred(it->record.card, it->readAt);
    } else {
        it->record.message = result.message;
        it->record.hint = result.hint;
    }
    _Finish();
}

void CTransfer::_Finish()
{
    // Attempts leave only from the front, so a finished attempt waits behind any earlier one still
    // running. For example, if ticket 2 reports before ticket 1, both are recorded when ticket 1
    // reports, ticket 1 first.
    while (!m_Pending.empty() && m_Pending.front().done) {
        SPending attempt = std::move(m_Pending.front());
        m_Pending.pop_front();
        if (attempt.counted)
            m_Settings.SetTransferCount(m_Settings.GetTransferCount() + 1);
        attempt.record.time = std::time(nullptr);
        _Record(attempt.record);
        if (m_OnFinished)
            m_OnFinished(attempt.record);
    }
}

void CTransfer::_Record(const STransferRecord& record)
{
    const CardInfo& card = record.card;
    // A record with neither an identifier nor memory data has no card number to remember, so the
    // last card and key stay as they were.
    if (card.uid.length == 0 && card.dataStatus == MY_NO_DATA)
        return;
    m_Settings.SetLastCard(card.type, _CardNumber(card));
    m_Settings.SetLastTransfer(static_cast<int64_t>(record.time), record.key.raw());
    // The formats list computes its "Last key" column again for the new card.
    m_Settings.NotifyObservers();
}

std::optional<STransferRecord> CTransfer::KeptLastTransfer() const
{
    // Kept only while saving is on; a profile that never transferred has none.
    if (!m_Settings.GetSaveTransferInfo() || m_Settings.GetLastTransferTime() <= 0)
        return std::nullopt;
    STransferRecord record;
    record.time = static_cast<std::time_t>(m_Settings.GetLastTransferTime());
    record.card.type = m_Settings.GetLastCardType();
    record.card.uid = m_Settings.GetLastCardUid();
    record.key = m_Settings.GetLastTransferKey();
    return record;
}
