/*
 * Pairs every field of SSettingsCopy with its getter-side value and its CAppSettings setter in one
 * ordered table, then uses that table both to write a dialog's edits back and to merge those edits
 * with values changed elsewhere. From reads each value through its getter. ApplySettingsCopy walks
 * the table and calls a setter only for a field whose value differs between the original and the
 * edited copy. MergeSettingsCopy keeps the edited copy and takes every field the operator left
 * alone from the settings in force. The table's order is the order in which the setters run.
 */
#include "settings/SSettingsCopy.h"

#include <functional>

#include "core/i18n.h"
#include "settings/CAppSettings.h"

namespace {

// One setting of the copy: its name for the operator, how to compare and take it, and its setter.
struct SField {
    // Marked with N_ only, so it is stored untranslated; ApplySettingsCopy hands it out as it is.
    const char* name;
    // True when both copies hold equal values of this one field.
    std::function<bool(const SSettingsCopy&, const SSettingsCopy&)> same;
    // Copies only this field from `from` into `to`, leaving the other fields of `to` as they are.
    std::function<void(SSettingsCopy&, const SSettingsCopy&)> take;
    // Passes this field's value from the copy to its setter and returns the setter's result, where
    // false means the setter refused the value.
    std::function<bool(CAppSettings&, const SSettingsCopy&)> apply;
};

// `member` returns the field of a copy, const or not.
template <class TMember, class TSetter>
SField _Field(const char* name, TMember member, TSetter setter)
{
    // Each lambda captures `member` by value. `same` and `apply` call it on const copies, and
    // `take` needs a writable reference into `to`, so the accessor must serve both const and
    // non-const copies.
    return {name, [member](const SSettingsCopy& a, const SSettingsCopy& b) { return member(a) == member(b); },
            [member](SSettingsCopy& to, const SSettingsCopy& from) { member(to) = member(from); },
            [member, setter](CAppSettings& s, const SSettingsCopy& c) { return setter(s, member(c)); }};
}

// The accessor takes `auto&` and returns `auto&`, so the one lambda yields a const reference for a
// const copy and a writable one otherwise. `field` may be a nested path such as read.mfcKey. The
// setter lambda forwards the value to the named member function of CAppSettings.
#define KS_FIELD(name, field, setter)                                                                                  \
    _Field(name, [](auto& c) -> auto& { return c.field; }, [](CAppSettings& s, const auto& v) { return s.setter(v); })

// In the order the setters are called.
const std::vector<SField>& _Fields()
{
    // A function-local static, built on the first call and reused by every later Apply and Merge.
    // The members of `read` appear one by one, so an edit to one card-reading value is compared,
    // applied and merged without touching the others.
    static const std::vector<SField> fields = {
        KS_FIELD(N_("Looking for IP converters over UDP"), searchIp, set_search_ip),
        KS_FIELD(N_("2 stop bits"), twoStopBits, SetTwoStopBits),
        KS_FIELD(N_("Request timeout (ms)"), requestTO, SetRequestTO),
        KS_FIELD(N_("Request attempts"), requestAttempts, SetRequestAttempts),
        KS_FIELD(N_("Write debug log"), debugLog, SetDebugLog),
        KS_FIELD(N_("Log level"), logLevel, SetLogLevel),
        KS_FIELD(N_("Clear log on startup"), clearLog, SetClearLog),
        KS_FIELD(N_("Show menu in window title"), showTitleMenu, SetShowTitleMenu),
        KS_FIELD(N_("Save information about the last Transfer"), saveTransferInfo, SetSaveTransferInfo),
        KS_FIELD(N_("Play a sound after a transfer"), soundSuccess, SetSoundSuccess),
        KS_FIELD(N_("Play a sound when a transfer fails"), soundFailure, SetSoundFailure),
        KS_FIELD(N_("Notify when a transfer fails while the window is in the background"), notifyFailure,
                 SetNotifyFailure),
        KS_FIELD(N_("Do not transfer the same card again"), repeatGuard, SetRepeatGuard),
        KS_FIELD(N_("Seconds the same card is not transferred again"), repeatGuardSeconds, SetRepeatGuardSeconds),
        KS_FIELD(N_("Delay after creating a virtual keyboard (ms)"), kbInitDelay, SetKbInitDelay),
        KS_FIELD(N_("Delay after press the key (ms)"), kbPressDelay, SetKbPressDelay),
        KS_FIELD(N_("Delay after release the key (ms)"), kbReleaseDelay, SetKbReleaseDelay),
        KS_FIELD(N_("Keyboard layout"), keyboardLayout, SetKeyboardLayout),
        KS_FIELD(N_("Paste shortcut"), pasteShortcut, SetPasteShortcut),
        KS_FIELD(N_("Days the transfer journal keeps"), journalKeepDays, SetJournalKeepDays),
        KS_FIELD(N_("Transfers the transfer journal keeps"), journalMaxRows, SetJournalMaxRows),
        KS_FIELD(N_("Keep key texts in the transfer journal"), journalKeepKeys, SetJournalKeepKeys),
        KS_FIELD(N_("Send key texts to the system journal"), systemJournalKeys, SetSystemJournalKeys),
        KS_FIELD(N_("Mifare Classic: reading the number"), read.mfcEnabled, SetReadMfCEnabled),
        KS_FIELD(N_("Mifare Classic: Sector"), read.mfcSector, SetReadMfCSector),
        KS_FIELD(N_("Mifare Classic: Block"), read.mfcBlock, SetReadMfCBlock),
        KS_FIELD(N_("Mifare Classic: Authentication by"), read.mfcKeyB, SetReadMfCKeyB),
        KS_FIELD(N_("Mifare Classic: Key from the reader's memory"), read.mfcByMask, SetReadMfCMask),
        KS_FIELD(N_("Mifare Classic: Key value"), read.mfcKey, SetReadMfCKey),
        KS_FIELD(N_("Mifare Classic: Key mask"), read.mfcMask, SetReadMfCMask),
        KS_FIELD(N_("Mifare Plus: reading the number"), read.mfpEnabled, SetReadMfPEnabled),
        KS_FIELD(N_("Mifare Plus: Sector"), read.mfpSector, SetReadMfPSector),
        KS_FIELD(N_("Mifare Plus: Block"), read.mfpBlock, SetReadMfPBlock),
        KS_FIELD(N_("Mifare Plus: Authentication by"), read.mfpKeyB, SetReadMfPKeyB),
        KS_FIELD(N_("Mifare Plus: Key from the reader's memory"), read.mfpByMask, SetReadMfPMask),
        KS_FIELD(N_("Mifare Plus: Key value"), read.mfpKey, SetReadMfPKey),
        KS_FIELD(N_("Mifare Plus: Key mask"), read.mfpMask, SetReadMfPMask),
        KS_FIELD(N_("Mifare Plus: Open Text"), read.mfpOpenText, SetReadMfPOpenText),
        KS_FIELD(N_("Mifare Ultralight: reading the number"), read.mfulEnabled, SetReadMfUlEnabled),
        KS_FIELD(N_("Mifare Ultralight: Page"), read.mfulPage, SetReadMfUlPage),
        KS_FIELD(N_("Mifare Ultralight: Count"), read.mfulCount, SetReadMfUlCount),
        KS_FIELD(N_("Temic: reading the number"), read.tmcEnabled, SetReadTmcEnabled),
        KS_FIELD(N_("Temic: Block"), read.tmcBlock, SetReadTmcBlock),
        KS_FIELD(N_("Temic: Count"), read.tmcCount, SetReadTmcCount),
        KS_FIELD(N_("Temic: Mode"), read.tmcData, SetReadTmcData),
        KS_FIELD(N_("Temic: reading with a password"), read.tmcByPassword, SetReadTmcPassword),
        KS_FIELD(N_("Temic: Password"), read.tmcPassword, SetReadTmcPassword),
    };
    return fields;
}

#undef KS_FIELD

} // namespace

// Each top-level value comes through its own getter. The card-reading group is copied whole from
// GetCardReadSettings, while the field table compares and applies its members separately.
SSettingsCopy SSettingsCopy::From(const CAppSettings& s)
{
    SSettingsCopy c;
    c.searchIp = s.get_search_ip();
    c.twoStopBits = s.GetTwoStopBits();
    c.requestTO = s.GetRequestTO();
    c.requestAttempts = s.GetRequestAttempts();
    c.debugLog = s.GetDebugLog();
    c.logLevel = s.GetLogLevel();
    c.clearLog = s.GetClearLog();
    c.showTitleMenu = s.GetShowTitleMenu();
    c.saveTransferInfo = s.GetSaveTransferInfo();
    c.soundSuccess = s.GetSoundSuccess();
    c.soundFailure = s.GetSoundFailure();
    c.notifyFailure = s.GetNotifyFailure();
    c.repeatGuard = s.GetRepeatGuard();
    c.repeatGuardSeconds = s.GetRepeatGuardSeconds();
    c.kbInitDelay = s.GetKbInitDelay();
    c.kbPressDelay = s.GetKbPressDelay();
    c.kbReleaseDelay = s.GetKbReleaseDelay();
    c.keyboardLayout = s.GetKeyboardLayout();
    c.pasteShortcut = s.GetPasteShortcut();
    c.journalKeepDays = s.GetJournalKeepDays();
    c.journalMaxRows = s.GetJournalMaxRows();
    c.journalKeepKeys = s.GetJournalKeepKeys();
    c.systemJournalKeys = s.GetSystemJournalKeys();
    c.read = s.GetCardReadSettings();
    return c;
}

// For example, if only requestTO and logLevel differ, SetRequestTO runs before SetLogLevel. If
// SetLogLevel then returns false, the result is {"Log level"}. Equal copies call no setter at all
// and give an empty result.
std::vector<const char*> ApplySettingsCopy(CAppSettings& settings, const SSettingsCopy& original,
                                           const SSettingsCopy& edited)
{
    std::vector<const char*> refused;
    // The && short-circuits, so `apply` runs only for a changed field and a refusal is recorded
    // only for those.
    for (const SField& field : _Fields())
        if (!field.same(original, edited) && !field.apply(settings, edited))
            refused.push_back(field.name);
    return refused;
}

// For example, say the operator changed requestTO from 100 to 200 and left logLevel alone, while
// logLevel in force meanwhile became LOG_INFO. The merge then holds requestTO 200 from `edited`
// and logLevel LOG_INFO from `inForce`. A value edited and then set back to the original counts as
// untouched and follows `inForce`.
SSettingsCopy MergeSettingsCopy(const SSettingsCopy& original, const SSettingsCopy& edited,
                                const SSettingsCopy& inForce)
{
    // Starting from `edited` keeps every changed field without a second pass; only the untouched
    // ones are overwritten.
    SSettingsCopy merged = edited;
    for (const SField& field : _Fields())
        if (field.same(original, edited))
            field.take(merged, inForce);
    return merged;
}
