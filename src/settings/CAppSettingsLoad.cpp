#include "settings/CAppSettings.h"

#include <algorithm>

#include "settings/SettingNames.h"

// Loading, and reading back what others change in the store while the program runs.

void CAppSettings::Load()
{
    _ReadStore(false, true);
    m_fModified = false;
}

namespace {
// A stored size is whatever a profile holds, while GTK takes only -1 (unset) or a real size.
constexpr int kMaxWindowSide = 16384;

int SaneWindowSide(int stored)
{
    if (stored <= 0)
        return -1;
    return std::min(stored, kMaxWindowSide);
}
} // namespace

template <class T>
void CAppSettings::_Take(T& field, const T& value, uint32_t flag)
{
    if (field == value)
        return;
    field = value;
    if (m_fReadingLive)
        m_nReadChanges |= flag | kChangeOutside;
}

void CAppSettings::_ReadStore(bool live, bool transferInfo)
{
    m_fReadingLive = live;
    m_nReadChanges = 0;
    Gio::Settings& s = *m_pSettings;
    _Take(m_nMainWndWidth, SaneWindowSide(s.get_int("mainwnd-width")), 0);
    _Take(m_nMainWndHeight, SaneWindowSide(s.get_int("mainwnd-height")), 0);
    _Take(m_fShowTitleMenu, s.get_boolean("show-title-menu"), 0);
    _Take(m_fTransferEnabled, s.get_boolean("transfer-enabled"), 0);
    // An unknown name leaves the value as it is.
    PortType portType = m_nPortType;
    TryStrToPortType(s.get_string("port-type"), portType);
    _Take(m_nPortType, portType, 0);
    _Take(m_sPortName, std::string(s.get_string("port-name")), 0);
    TransferMethod method = m_nMethod;
    TryStrToMethod(s.get_string("method"), method);
    _Take(m_nMethod, method, 0);
    _Take(m_nFormatId, static_cast<long>(s.get_int64("format-id")), 0);
    const bool wasSaving = m_fSaveTransferInfo;
    _Take(m_fSaveTransferInfo, s.get_boolean("save-transfer-info"), 0);
    _Take(m_fSoundSuccess, s.get_boolean("sound-success"), 0);
    _Take(m_fSoundFailure, s.get_boolean("sound-failure"), 0);
    _Take(m_fNotifyFailure, s.get_boolean("notify-failure"), 0);
    _Take(m_fRepeatGuard, s.get_boolean("repeat-guard"), 0);
    _Take(m_nRepeatGuardSeconds, s.get_uint("repeat-guard-seconds"), 0);
    edit_key_fmt editKeyFmt = m_nEditKeyFmt;
    TryStrToEditKeyFormat(s.get_string("edit-key-format"), editKeyFmt);
    _Take(m_nEditKeyFmt, editKeyFmt, 0);
    _Take(m_fFilterEnabled, s.get_boolean("filter-enabled"), kChangeFilter);
    _Take(m_fShowFavorites, s.get_boolean("show-favorites"), kChangeFilter);
    _Take(m_fShowRegular, s.get_boolean("show-regular"), kChangeFilter);
    _Take(m_fDebugLog, s.get_boolean("debug-write-log"), kChangeLog);
    LogLevel logLevel = m_nLogLevel;
    TryStrToLogLevel(s.get_string("debug-log-level"), logLevel);
    _Take(m_nLogLevel, logLevel, kChangeLog);
    _Take(m_fClearLog, s.get_boolean("debug-clear-log"), 0);
    _Take(m_fSearchIp, s.get_boolean("search-ip"), kChangeSearchIp);
    _Take(m_fTwoStopBits, s.get_boolean("two-stopbits"), kChangeConnectOptions);
    _Take(m_nRequestTO, s.get_uint("request-timeout"), kChangeConnectOptions);
    _Take(m_nRequestAttempts, s.get_int("request-attempts"), kChangeConnectOptions);
    _Take(m_nKbInitDelay, s.get_uint("kb-init-delay"), kChangeKbDelays);
    _Take(m_nKbPressDelay, s.get_uint("kb-press-delay"), kChangeKbDelays);
    _Take(m_nKbReleaseDelay, s.get_uint("kb-release-delay"), kChangeKbDelays);
    PasteShortcut pasteShortcut = m_nPasteShortcut;
    TryStrToPasteShortcut(s.get_string("paste-shortcut"), pasteShortcut);
    _Take(m_nPasteShortcut, pasteShortcut, 0);
    _ReadCardRead();
    if (m_fSaveTransferInfo && live && !wasSaving) {
        // Saving switched on from outside: as with SetSaveTransferInfo, what the window shows now
        // is what the next start must show, not what was stored before saving went off.
        m_fModified = true;
        _WriteUInt("transferred", m_nTransferCount);
        _WriteLastCard();
        _WriteLastTransfer();
    } else if (m_fSaveTransferInfo && transferInfo) {
        _Take(m_nTransferCount, s.get_uint("transferred"), 0);
        CardType type = m_nLastCardType;
        TryStrToCardType(s.get_string("card-type"), type);
        CardUID uid = m_LastCardUid;
        TryStrToUid(s.get_string("card-number"), uid);
        if (type != m_nLastCardType || !(uid == m_LastCardUid)) {
            m_nLastCardType = type;
            m_LastCardUid = uid;
            if (live)
                m_nReadChanges |= kChangeLastCard | kChangeOutside;
        }
        _Take(m_nLastTransferTime, static_cast<int64_t>(s.get_int64("transfer-time")), 0);
        _Take(m_sLastTransferKey, std::string(s.get_string("transfer-key")), 0);
    }
    _Take(m_nJournalKeepDays, s.get_uint("journal-keep-days"), kChangeJournal);
    _Take(m_nJournalMaxRows, s.get_uint("journal-max-rows"), kChangeJournal);
    _Take(m_fJournalKeepKeys, s.get_boolean("journal-keep-keys"), kChangeJournal);
    _Take(m_fSystemJournalKeys, s.get_boolean("system-journal-keys"), 0);
    _Take(m_sSiteFormatsFile, std::string(s.get_string("site-formats-file")), 0);
    _Take(m_fFormatsReadOnly, s.get_boolean("formats-read-only"), 0);
    _Take(m_fFmtFavoriteVisible, s.get_boolean("fmt-favorite-visible"), 0);
    _Take(m_fFmtNVisible, s.get_boolean("fmt-n-visible"), 0);
    _Take(m_fFmtChoiceVisible, s.get_boolean("fmt-choice-visible"), 0);
    _Take(m_fFmtTitleVisible, s.get_boolean("fmt-title-visible"), 0);
    _Take(m_fFmtLastKeyVisible, s.get_boolean("fmt-lastkey-visible"), 0);
    _Take(m_fFmtPatternVisible, s.get_boolean("fmt-pattern-visible"), 0);
    _Take(m_fFmtParametersVisible, s.get_boolean("fmt-parameters-visible"), 0);
    m_fReadingLive = false;
    RaiseChange(m_nReadChanges);
}

void CAppSettings::_ReadCardRead()
{
    Gio::Settings& s = *m_pSettings;
    SCardReadSettings r = m_CardRead;
    r.mfcEnabled = s.get_boolean("read-mfc-enabled");
    r.mfcSector = s.get_int("read-mfc-sector");
    r.mfcBlock = s.get_int("read-mfc-block");
    r.mfcKeyB = s.get_boolean("read-mfc-by-key-b");
    r.mfcByMask = s.get_boolean("read-mfc-by-mask");
    r.mfcKey = s.get_int64("read-mfc-key");
    r.mfcMask = s.get_uint("read-mfc-mask");
    r.mfpEnabled = s.get_boolean("read-mfp-enabled");
    r.mfpSector = s.get_int("read-mfp-sector");
    r.mfpBlock = s.get_int("read-mfp-block");
    r.mfpKeyB = s.get_boolean("read-mfp-by-key-b");
    r.mfpByMask = s.get_boolean("read-mfp-by-mask");
    // Text without hex digits keeps the key in force instead of replacing it with zeros.
    TryStrToMfPKey(s.get_string("read-mfp-key"), r.mfpKey);
    r.mfpMask = s.get_uint("read-mfp-mask");
    r.mfpOpenText = s.get_boolean("read-mfp-opentext");
    r.mfulEnabled = s.get_boolean("read-mful-enabled");
    r.mfulPage = s.get_int("read-mful-page");
    r.mfulCount = s.get_int("read-mful-count");
    r.tmcEnabled = s.get_boolean("read-tmc-enabled");
    r.tmcData = s.get_boolean("read-tmc-data");
    r.tmcBlock = s.get_int("read-tmc-block");
    r.tmcCount = s.get_int("read-tmc-count");
    r.tmcByPassword = s.get_boolean("read-tmc-by-password");
    r.tmcPassword = s.get_uint("read-tmc-password");
    // The connection thread is handed the whole set whenever any of it changes.
    _Take(m_CardRead, r, kChangeCardRead);
}

void CAppSettings::_ConnectStore()
{
    // giomm wraps neither signal: "change-event" brings every key of one change at once (a
    // dconf profile update, `gsettings reset-recursively`), so observers hear about it once.
    m_nChangeHandler = g_signal_connect(m_pSettings->gobj(), "change-event", G_CALLBACK(&_OnChangeEvent), this);
    // A key that an administrator locks takes the administrator's value.
    m_nWritableHandler =
        g_signal_connect(m_pSettings->gobj(), "writable-change-event", G_CALLBACK(&_OnWritableChangeEvent), this);
}

gboolean CAppSettings::_OnChangeEvent(GSettings*, GQuark* keys, gint count, gpointer self)
{
    static_cast<CAppSettings*>(self)->_OnStoreChanged(keys, keys ? count : 0);
    // The per-key "changed" signals still follow.
    return FALSE;
}

gboolean CAppSettings::_OnWritableChangeEvent(GSettings*, GQuark, gpointer self)
{
    // Reread without the counter and last card: a lock on their keys must not take this run's
    // transfers back to the stored values.
    static const GQuark none = 0;
    static_cast<CAppSettings*>(self)->_OnStoreChanged(&none, 0, kChangeLocks);
    return FALSE;
}

void CAppSettings::_OnStoreChanged(const GQuark* keys, int count, uint32_t alsoChanged)
{
    // Our own writes come back synchronously from inside the setters, which store the value and
    // raise the flag themselves and leave the notification to their caller. A late echo (dconf
    // confirms a write from its service) finds every value as it is and changes nothing.
    if (m_nOwnWrites > 0)
        return;
    // Rereading everything keeps this simple and finds every value as it is in the store. Only the
    // counter and the last card wait to be named: this run's values stand while their keys are
    // locked or saving is off.
    bool transferInfo = keys == nullptr;
    static const GQuark transferKeys[] = {g_quark_from_static_string("transferred"),
                                          g_quark_from_static_string("card-type"),
                                          g_quark_from_static_string("card-number")};
    for (int i = 0; i < count && !transferInfo; ++i)
        transferInfo = std::find(std::begin(transferKeys), std::end(transferKeys), keys[i]) != std::end(transferKeys);
    // While this run's card state waits to be written, the store holds older values (an echo of
    // the last write among them): reading them would take back the cards transferred since.
    _ReadStore(true, transferInfo && m_nStatePending == 0);
    RaiseChange(alsoChanged);
    if ((m_nReadChanges | alsoChanged) != 0)
        NotifyObservers();
}
