#pragma once

#include <string>
#include <vector>

#include "core/CDebugLog.h"
#include "core/SCardReadSettings.h"
#include "settings/SettingsTypes.h"

class CAppSettings;

/// The settings the settings dialog edits, as a copy it can change freely before applying.
struct SSettingsCopy {
    bool searchIp = false;
    bool twoStopBits = false;
    unsigned int requestTO = 0;
    int requestAttempts = 0;
    bool debugLog = false;
    LogLevel logLevel = LOG_DEBUG;
    bool clearLog = false;
    bool showTitleMenu = false;
    bool saveTransferInfo = false;
    bool soundSuccess = false;
    bool soundFailure = false;
    bool notifyFailure = false;
    bool repeatGuard = false;
    unsigned int repeatGuardSeconds = 0;
    unsigned int kbInitDelay = 0;
    unsigned int kbPressDelay = 0;
    unsigned int kbReleaseDelay = 0;
    std::string keyboardLayout;
    PasteShortcut pasteShortcut = PS_CTRL_V;
    unsigned int journalKeepDays = 0;
    unsigned int journalMaxRows = 0;
    bool journalKeepKeys = false;
    bool systemJournalKeys = false;
    SCardReadSettings read;

    bool operator==(const SSettingsCopy&) const = default;

    static SSettingsCopy From(const CAppSettings& settings);
};

/// Writes every value of `edited` that differs from `original` through its setter, in a fixed
/// order; returns the names (untranslated) of the settings whose setter reported a failure.
/// Values the operator left alone are not written, so a change made meanwhile elsewhere stands.
std::vector<const char*> ApplySettingsCopy(CAppSettings& settings, const SSettingsCopy& original,
                                           const SSettingsCopy& edited);

/// `edited` with each value that is the same in `original` and `edited` (one the operator did not
/// touch) taken from `inForce`.
SSettingsCopy MergeSettingsCopy(const SSettingsCopy& original, const SSettingsCopy& edited,
                                const SSettingsCopy& inForce);
