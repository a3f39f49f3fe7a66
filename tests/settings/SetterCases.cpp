/*
 * Builds the test data shared by the settings tests. There is one case for each key that a
 * single-key setter writes: the key's name, a lambda that changes it, the GVariant text the key
 * should then hold, and the change flag the setter should raise. MakeUid and MakeKey build the
 * card identifier and the MIFARE Plus key values used by these cases and by other tests. The table
 * is a function-local static, built on the first call and returned by reference, so every caller
 * sees the same vector in the same order.
 */
#include "SetterCases.h"

// Appends each byte at uid.length and then advances it, so {0x0A, 0x0B} gives a length of 2 with
// 0x0A in byte 0. This expects a default-constructed CardUID to start with a length of 0.
CardUID MakeUid(std::initializer_list<uint8_t> bytes)
{
    CardUID uid;
    for (uint8_t b : bytes)
        uid.bytes[uid.length++] = b;
    return uid;
}

// Fills byte i with first + i, and the cast wraps the sum modulo 256. MakeKey(0x10) gives 0x10
// through 0x1F. The key text prints the last byte first, so the table expects
// '1F1E1D1C1B1A19181716151413121110'.
MfPlusKey MakeKey(uint8_t first)
{
    MfPlusKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(first + i);
    return key;
}

// The locked-key test walks this table in order and also uses the row after each key, wrapping to
// the first row after the last. Rows therefore have to stay independent of one another. The
// "transferred" row is skipped there, because the counter is kept in memory even when its key
// cannot be stored.
const std::vector<SetterCase>& SetterCases()
{
    constexpr uint32_t kCardRead = CAppSettings::kChangeCardRead;
    constexpr uint32_t kJournal = CAppSettings::kChangeJournal;
    // Each row must move its key away from the value that a fresh load gives. Some values sit at
    // type limits: 5000000000 does not fit 32 bits, 4000000000 lies above the signed 32-bit range,
    // -3 is negative, and 0x80000000 is stored as 2147483648. Hex arguments are stored as decimal
    // text, for example 0xA0A1A2A3A4A5 as 176616078812325. Where two keys share one setter name,
    // the argument type picks the overload: true selects the "by-mask" or "by-password" key, and
    // the unsigned literal selects the "mask" or "password" key. Flags are literal bits except the
    // card-read and journal constants.
    static const std::vector<SetterCase> cases = {
        {"show-title-menu", [](CAppSettings& s) { return s.SetShowTitleMenu(true); }, "true", 0},
        {"transfer-enabled", [](CAppSettings& s) { return s.SetTransferEnabled(true); }, "true", 0},
        {"method", [](CAppSettings& s) { return s.SetMethod(TM_PASTE); }, "'paste'", 0},
        {"format-id", [](CAppSettings& s) { return s.SetFormatId(5000000000L); }, "5000000000", 0},
        {"save-transfer-info", [](CAppSettings& s) { return s.SetSaveTransferInfo(false); }, "false", 0},
        {"sound-success", [](CAppSettings& s) { return s.SetSoundSuccess(true); }, "true", 0},
        {"sound-failure", [](CAppSettings& s) { return s.SetSoundFailure(false); }, "false", 0},
        {"notify-failure", [](CAppSettings& s) { return s.SetNotifyFailure(false); }, "false", 0},
        {"repeat-guard", [](CAppSettings& s) { return s.SetRepeatGuard(true); }, "true", 0},
        {"repeat-guard-seconds", [](CAppSettings& s) { return s.SetRepeatGuardSeconds(60); }, "60", 0},
        {"edit-key-format", [](CAppSettings& s) { return s.SetEditKeyFmt(EKF_EMMARINE); }, "'emmarine'", 0},
        {"filter-enabled", [](CAppSettings& s) { return s.SetFilterEnabled(true); }, "true", 0x100},
        {"show-favorites", [](CAppSettings& s) { return s.SetShowFavorites(false); }, "false", 0x100},
        {"show-regular", [](CAppSettings& s) { return s.SetShowRegular(true); }, "true", 0x100},
        {"debug-write-log", [](CAppSettings& s) { return s.SetDebugLog(true); }, "true", 0x1},
        {"debug-log-level", [](CAppSettings& s) { return s.SetLogLevel(LOG_WARNING); }, "'warning'", 0x1},
        {"debug-clear-log", [](CAppSettings& s) { return s.SetClearLog(false); }, "false", 0},
        {"search-ip", [](CAppSettings& s) { return s.set_search_ip(true); }, "true", 0x2},
        {"two-stopbits", [](CAppSettings& s) { return s.SetTwoStopBits(true); }, "true", 0x20},
        {"request-timeout", [](CAppSettings& s) { return s.SetRequestTO(4000000000u); }, "4000000000", 0x20},
        {"request-attempts", [](CAppSettings& s) { return s.SetRequestAttempts(-3); }, "-3", 0x20},
        {"kb-init-delay", [](CAppSettings& s) { return s.SetKbInitDelay(500); }, "500", 0x200},
        {"kb-press-delay", [](CAppSettings& s) { return s.SetKbPressDelay(20); }, "20", 0x200},
        {"kb-release-delay", [](CAppSettings& s) { return s.SetKbReleaseDelay(30); }, "30", 0x200},
        {"paste-shortcut", [](CAppSettings& s) { return s.SetPasteShortcut(PS_SHIFT_INSERT); }, "'shift-insert'", 0},
        {"read-mfc-enabled", [](CAppSettings& s) { return s.SetReadMfCEnabled(true); }, "true", kCardRead},
        {"read-mfc-sector", [](CAppSettings& s) { return s.SetReadMfCSector(15); }, "15", kCardRead},
        {"read-mfc-block", [](CAppSettings& s) { return s.SetReadMfCBlock(2); }, "2", kCardRead},
        {"read-mfc-by-key-b", [](CAppSettings& s) { return s.SetReadMfCKeyB(true); }, "true", kCardRead},
        {"read-mfc-by-mask", [](CAppSettings& s) { return s.SetReadMfCMask(true); }, "true", kCardRead},
        {"read-mfc-key", [](CAppSettings& s) { return s.SetReadMfCKey(0xA0A1A2A3A4A5L); }, "176616078812325",
         kCardRead},
        {"read-mfc-mask", [](CAppSettings& s) { return s.SetReadMfCMask(0x5u); }, "5", kCardRead},
        {"read-mfp-enabled", [](CAppSettings& s) { return s.SetReadMfPEnabled(true); }, "true", kCardRead},
        {"read-mfp-sector", [](CAppSettings& s) { return s.SetReadMfPSector(31); }, "31", kCardRead},
        {"read-mfp-block", [](CAppSettings& s) { return s.SetReadMfPBlock(0); }, "0", kCardRead},
        {"read-mfp-by-key-b", [](CAppSettings& s) { return s.SetReadMfPKeyB(true); }, "true", kCardRead},
        {"read-mfp-by-mask", [](CAppSettings& s) { return s.SetReadMfPMask(true); }, "true", kCardRead},
        {"read-mfp-key", [](CAppSettings& s) { return s.SetReadMfPKey(MakeKey(0x10)); },
         "'1F1E1D1C1B1A19181716151413121110'", kCardRead},
        {"read-mfp-mask", [](CAppSettings& s) { return s.SetReadMfPMask(0x80000000u); }, "2147483648", kCardRead},
        {"read-mfp-opentext", [](CAppSettings& s) { return s.SetReadMfPOpenText(false); }, "false", kCardRead},
        {"read-mful-enabled", [](CAppSettings& s) { return s.SetReadMfUlEnabled(true); }, "true", kCardRead},
        {"read-mful-page", [](CAppSettings& s) { return s.SetReadMfUlPage(8); }, "8", kCardRead},
        {"read-mful-count", [](CAppSettings& s) { return s.SetReadMfUlCount(2); }, "2", kCardRead},
        {"read-tmc-enabled", [](CAppSettings& s) { return s.SetReadTmcEnabled(true); }, "true", kCardRead},
        {"read-tmc-data", [](CAppSettings& s) { return s.SetReadTmcData(true); }, "true", kCardRead},
        {"read-tmc-block", [](CAppSettings& s) { return s.SetReadTmcBlock(7); }, "7", kCardRead},
        {"read-tmc-count", [](CAppSettings& s) { return s.SetReadTmcCount(4); }, "4", kCardRead},
        {"read-tmc-by-password", [](CAppSettings& s) { return s.SetReadTmcPassword(true); }, "true", kCardRead},
        {"read-tmc-password", [](CAppSettings& s) { return s.SetReadTmcPassword(0xDEADBEEFu); }, "3735928559",
         kCardRead},
        {"transferred", [](CAppSettings& s) { return s.SetTransferCount(12); }, "12", 0},
        {"fmt-favorite-visible", [](CAppSettings& s) { return s.set_fmt_favorite_visible(false); }, "false", 0},
        {"fmt-n-visible", [](CAppSettings& s) { return s.set_fmt_n_visible(false); }, "false", 0},
        {"fmt-choice-visible", [](CAppSettings& s) { return s.set_fmt_choice_visible(false); }, "false", 0},
        {"fmt-title-visible", [](CAppSettings& s) { return s.set_fmt_title_visible(false); }, "false", 0},
        {"fmt-lastkey-visible", [](CAppSettings& s) { return s.set_fmt_lastkey_visible(false); }, "false", 0},
        {"fmt-pattern-visible", [](CAppSettings& s) { return s.set_fmt_pattern_visible(false); }, "false", 0},
        {"fmt-parameters-visible", [](CAppSettings& s) { return s.set_fmt_parameters_visible(false); }, "false", 0},
        {"journal-keep-days", [](CAppSettings& s) { return s.SetJournalKeepDays(30); }, "30", kJournal},
        {"journal-max-rows", [](CAppSettings& s) { return s.SetJournalMaxRows(5000000); }, "5000000", kJournal},
        {"journal-keep-keys", [](CAppSettings& s) { return s.SetJournalKeepKeys(false); }, "false", kJournal},
    };
    return cases;
}
