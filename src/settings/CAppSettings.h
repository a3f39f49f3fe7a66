#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <functional>

#include <giomm/settings.h>

#include "core/CDebugLog.h"
#include "core/CardTypes.h"
#include "core/KeyNumber.h"
#include "settings/CAppSettingsObserver.h"
#include "core/CObservable.h"
#include "core/SCardReadSettings.h"
#include "settings/SettingsTypes.h"

/// Every user setting, held in memory and written key by key to GSettings as it changes.
/// GUI thread only: workers are handed copies of what they need when it changes.
///
/// Every setter returns true when its value is stored as it should be (or already was) and
/// false when a key could not be written, which is what GSettings reports for a key an
/// administrator locked. The refused key is logged as a warning, and the object keeps the value
/// that is really stored, raising no change flag: the program then runs with what the
/// administrator set, and what the operator sees now is what the next start shows. Keys that
/// only mean something together (the port's type and name, the last card's type and number)
/// are written both or neither when one is locked. The transfer counter and the last card are
/// state of this run rather than preferences, so they change in memory even when their keys
/// cannot be written, as they do while saving them is off.
///
/// The settings are live: a key changed in the store from outside (gsettings, dconf-editor, an
/// administrator's profile) is read back at once, raises the flags of what changed together with
/// kChangeOutside, and is delivered with one NotifyObservers. The store's echo of this object's
/// own writes is ignored, so a setter never notifies by itself.
class CAppSettings : public CObservable<CAppSettingsObserver> {
public:
    // Change flags delivered to the observers.
    static constexpr uint32_t kChangeLog = 0x1;
    static constexpr uint32_t kChangeSearchIp = 0x2;
    static constexpr uint32_t kChangeConnectOptions = 0x20;
    static constexpr uint32_t kChangeLastCard = 0x80;
    static constexpr uint32_t kChangeFilter = 0x100;
    static constexpr uint32_t kChangeKbDelays = 0x200;
    /// Any card-reading setting: the owner hands the new set to the connection thread.
    static constexpr uint32_t kChangeCardRead = 0x400;
    /// Something changed in the store from outside the program, with the flags of what changed;
    /// views that show settings without a flag of their own (transfer switch, method, selected
    /// format, counter, columns) show them again.
    static constexpr uint32_t kChangeOutside = 0x800;
    /// The transfer journal's bounds or key keeping: the owner hands them to the journal's writer.
    static constexpr uint32_t kChangeJournal = 0x1000;
    /// An administrator locked or unlocked keys: views mark the controls that cannot be changed.
    static constexpr uint32_t kChangeLocks = 0x2000;
    /// The schema's upper bounds of "journal-keep-days" and "journal-max-rows"; the lower is 1.
    static constexpr unsigned int kJournalMaxKeepDays = 36500;
    static constexpr unsigned int kJournalMaxRows = 10000000;
    /// The schema's upper bound of "repeat-guard-seconds"; the lower is 1.
    static constexpr unsigned int kRepeatGuardMaxSeconds = 60;

    static constexpr const char* kSchemaId = "org.keyslate.KeySlate";

    /// The settings of the desktop's GSettings backend.
    CAppSettings();
    /// The settings of the given backend (the object takes its own reference), for instance a
    /// keyfile backend with administrator locks.
    explicit CAppSettings(GSettingsBackend* backend);
    ~CAppSettings();
    CAppSettings(const CAppSettings&) = delete;
    CAppSettings& operator=(const CAppSettings&) = delete;

    void SetFileName(const std::string& path) { m_sFileName = path; }
    const std::string& GetFileName() const { return m_sFileName; }

    /// Reads every key; clears the modified flag.
    void Load();
    /// Values are already stored by the setters, the deferred ones once FlushState has run;
    /// flushes them and clears the modified flag.
    void Save()
    {
        FlushState();
        m_fModified = false;
    }
    /// Every card sets the counter, the last card and the last transfer: during a flood of cards
    /// that would rewrite the settings store hundreds of times a second. With a delay above zero
    /// these three are kept in memory and notified at once as before, but their keys are written
    /// at most once per delay, by the GLib main loop; FlushState (also run by Save and on
    /// destruction) writes what is pending at once. 0, the default, writes at once.
    void SetStateWriteDelay(std::chrono::milliseconds delay) { m_StateWriteDelay = delay; }
    void FlushState();
    bool IsModified() const { return m_fModified; }
    /// Whether an administrator has locked `key` (a key of the schema; any other name is not
    /// locked): its value is the administrator's and no setter changes it.
    bool IsLocked(const char* key) const;

    int GetMainWndWidth() const { return m_nMainWndWidth; }
    int GetMainWndHeight() const { return m_nMainWndHeight; }
    bool SetMainWndSize(int width, int height);
    bool GetShowTitleMenu() const { return m_fShowTitleMenu; }
    bool SetShowTitleMenu(bool value);
    bool GetTransferEnabled() const { return m_fTransferEnabled; }
    bool SetTransferEnabled(bool value);
    PortType GetPortType() const { return m_nPortType; }
    const std::string& GetPortName() const { return m_sPortName; }
    bool SetPort(PortType type, const std::string& name);
    TransferMethod GetMethod() const { return m_nMethod; }
    bool SetMethod(TransferMethod value);
    long GetFormatId() const { return m_nFormatId; }
    bool SetFormatId(long value);
    bool GetSaveTransferInfo() const { return m_fSaveTransferInfo; }
    bool SetSaveTransferInfo(bool value);
    /// The sounds and the notification that tell how a transfer ended; read at each transfer.
    bool GetSoundSuccess() const { return m_fSoundSuccess; }
    bool SetSoundSuccess(bool value);
    bool GetSoundFailure() const { return m_fSoundFailure; }
    bool SetSoundFailure(bool value);
    bool GetNotifyFailure() const { return m_fNotifyFailure; }
    bool SetNotifyFailure(bool value);
    /// Whether the same card read again within the guard's seconds of its last transfer is
    /// refused; read at each card. Seconds outside the schema's range are stored as the nearest bound.
    bool GetRepeatGuard() const { return m_fRepeatGuard; }
    bool SetRepeatGuard(bool value);
    unsigned int GetRepeatGuardSeconds() const { return m_nRepeatGuardSeconds; }
    bool SetRepeatGuardSeconds(unsigned int value);
    edit_key_fmt GetEditKeyFmt() const { return m_nEditKeyFmt; }
    bool SetEditKeyFmt(edit_key_fmt value);

    bool GetFilterEnabled() const { return m_fFilterEnabled; }
    bool SetFilterEnabled(bool value);
    bool GetShowFavorites() const { return m_fShowFavorites; }
    bool SetShowFavorites(bool value);
    bool GetShowRegular() const { return m_fShowRegular; }
    bool SetShowRegular(bool value);

    bool GetDebugLog() const { return m_fDebugLog; }
    bool SetDebugLog(bool value);
    LogLevel GetLogLevel() const { return m_nLogLevel; }
    bool SetLogLevel(LogLevel value);
    bool GetClearLog() const { return m_fClearLog; }
    bool SetClearLog(bool value);

    bool get_search_ip() const { return m_fSearchIp; }
    bool set_search_ip(bool value);
    bool GetTwoStopBits() const { return m_fTwoStopBits; }
    bool SetTwoStopBits(bool value);
    unsigned int GetRequestTO() const { return m_nRequestTO; }
    bool SetRequestTO(unsigned int value);
    int GetRequestAttempts() const { return m_nRequestAttempts; }
    bool SetRequestAttempts(int value);

    unsigned int GetKbInitDelay() const { return m_nKbInitDelay; }
    bool SetKbInitDelay(unsigned int value);
    unsigned int GetKbPressDelay() const { return m_nKbPressDelay; }
    bool SetKbPressDelay(unsigned int value);
    unsigned int GetKbReleaseDelay() const { return m_nKbReleaseDelay; }
    bool SetKbReleaseDelay(unsigned int value);
    /// The "keyboard-layout" setting ("fr", "de(nodeadkeys)"; empty: the desktop's layout). Read
    /// from the store at each call, as every card is typed with the value of its moment.
    std::string GetKeyboardLayout() const;
    bool SetKeyboardLayout(const std::string& value);
    PasteShortcut GetPasteShortcut() const { return m_nPasteShortcut; }
    bool SetPasteShortcut(PasteShortcut value);

    /// The card-reading settings as one set, to hand to the connection thread.
    SCardReadSettings GetCardReadSettings() const;
    bool SetReadMfCEnabled(bool value);
    bool SetReadMfCSector(int value);
    bool SetReadMfCBlock(int value);
    bool SetReadMfCKeyB(bool value);
    bool SetReadMfCMask(bool value);
    bool SetReadMfCKey(long const& value);
    bool SetReadMfCMask(unsigned int value);
    bool SetReadMfPEnabled(bool value);
    bool SetReadMfPSector(int value);
    bool SetReadMfPBlock(int value);
    bool SetReadMfPKeyB(bool value);
    bool SetReadMfPMask(bool value);
    bool SetReadMfPKey(MfPlusKey const& value);
    bool SetReadMfPMask(unsigned int value);
    bool SetReadMfPOpenText(bool value);
    bool SetReadMfUlEnabled(bool value);
    bool SetReadMfUlPage(int value);
    bool SetReadMfUlCount(int value);
    bool SetReadTmcEnabled(bool value);
    bool SetReadTmcData(bool value);
    bool SetReadTmcBlock(int value);
    bool SetReadTmcCount(int value);
    bool SetReadTmcPassword(bool value);
    bool SetReadTmcPassword(unsigned int value);

    unsigned int GetTransferCount() const { return m_nTransferCount; }
    bool SetTransferCount(unsigned int value);
    CardType GetLastCardType() const { return m_nLastCardType; }
    const CardUID& GetLastCardUid() const { return m_LastCardUid; }
    bool SetLastCard(CardType type, CardUID const& uid);
    /// The time (seconds since 1970, 0 for none) and key text of the last transfer, kept for the
    /// next start like the last card.
    int64_t GetLastTransferTime() const { return m_nLastTransferTime; }
    const std::string& GetLastTransferKey() const { return m_sLastTransferKey; }
    bool SetLastTransfer(int64_t time, const std::string& key);

    /// The transfer journal's bounds: days and rows kept. A value outside the schema's range is
    /// stored as the nearest bound.
    unsigned int GetJournalKeepDays() const { return m_nJournalKeepDays; }
    bool SetJournalKeepDays(unsigned int value);
    unsigned int GetJournalMaxRows() const { return m_nJournalMaxRows; }
    bool SetJournalMaxRows(unsigned int value);
    /// Off: the journal keeps no key texts (nor the card memory they are made of).
    bool GetJournalKeepKeys() const { return m_fJournalKeepKeys; }
    bool SetJournalKeepKeys(bool value);
    /// The site's formats file a new profile's library starts from when it exists; may be empty.
    const std::string& GetSiteFormatsFile() const { return m_sSiteFormatsFile; }
    /// On: the operator cannot add, change, delete or import formats (set by an administrator).
    bool GetFormatsReadOnly() const { return m_fFormatsReadOnly; }
    /// On: the system journal's entry of a transfer holds its key text and card memory too.
    bool GetSystemJournalKeys() const { return m_fSystemJournalKeys; }
    bool SetSystemJournalKeys(bool value);

    bool get_fmt_favorite_visible() const { return m_fFmtFavoriteVisible; }
    bool set_fmt_favorite_visible(bool value);
    bool get_fmt_n_visible() const { return m_fFmtNVisible; }
    bool set_fmt_n_visible(bool value);
    bool get_fmt_choice_visible() const { return m_fFmtChoiceVisible; }
    bool set_fmt_choice_visible(bool value);
    bool get_fmt_title_visible() const { return m_fFmtTitleVisible; }
    bool set_fmt_title_visible(bool value);
    bool get_fmt_lastkey_visible() const { return m_fFmtLastKeyVisible; }
    bool set_fmt_lastkey_visible(bool value);
    bool get_fmt_pattern_visible() const { return m_fFmtPatternVisible; }
    bool set_fmt_pattern_visible(bool value);
    bool get_fmt_parameters_visible() const { return m_fFmtParametersVisible; }
    bool set_fmt_parameters_visible(bool value);

private:
    // Write the key when the value differs and store the value only when the key took it;
    // false when the key was refused.
    bool _SetBool(bool& field, bool value, const char* key, uint32_t flag = 0);
    bool _SetInt(int& field, int value, const char* key, uint32_t flag = 0);
    bool _SetUInt(unsigned int& field, unsigned int value, const char* key, uint32_t flag = 0);
    // The same for a card-reading field, which also raises kChangeCardRead.
    template <class T, class TWrite>
    bool _SetCardRead(T SCardReadSettings::*member, const T& value, TWrite write);
    bool _SetCardReadBool(bool SCardReadSettings::*member, bool value, const char* key);
    bool _SetCardReadInt(int SCardReadSettings::*member, int value, const char* key);
    bool _SetCardReadUInt(unsigned int SCardReadSettings::*member, unsigned int value, const char* key);

    // Each returns whether GSettings took the value; a refused key is logged.
    bool _WriteBool(const char* key, bool value);
    bool _WriteInt(const char* key, int value);
    bool _WriteUInt(const char* key, unsigned int value);
    bool _WriteInt64(const char* key, int64_t value);
    bool _WriteString(const char* key, const std::string& value);
    bool _Written(const char* key, bool written) const;
    // False, with each locked key logged, when any of the keys is locked.
    bool _AllWritable(std::initializer_list<const char*> keys) const;
    bool _WriteLastCard();
    bool _WriteLastTransfer();
    // With a state write delay: whether the keys may be written, and the flush scheduled; without,
    // `write` at once. Writing is skipped while saving the transfer information is off.
    bool _StoreState(uint32_t pending, std::initializer_list<const char*> keys, const std::function<bool()>& write);

    // Takes every value from the store. While `live`, a value that differs raises its flag and
    // kChangeOutside; the counter and the last card are taken only when `transferInfo`, since
    // they may rightly differ from locked keys (see the class comment).
    void _ReadStore(bool live, bool transferInfo);
    void _ReadCardRead();
    template <class T>
    void _Take(T& field, const T& value, uint32_t flag);
    void _ConnectStore();
    // `keys` null: the store may have changed as a whole.
    // `alsoChanged`: flags to deliver whether or not a value changed.
    void _OnStoreChanged(const GQuark* keys, int count, uint32_t alsoChanged = 0);
    static gboolean _OnChangeEvent(GSettings* settings, GQuark* keys, gint count, gpointer self);
    static gboolean _OnWritableChangeEvent(GSettings* settings, GQuark key, gpointer self);

    Glib::RefPtr<Gio::Settings> m_pSettings;
    // Bits of the state keys waiting for FlushState.
    static constexpr uint32_t kStateCount = 1, kStateLastCard = 2, kStateLastTransfer = 4;
    std::chrono::milliseconds m_StateWriteDelay{0};
    uint32_t m_nStatePending = 0;
    sigc::connection m_StateFlush;
    gulong m_nChangeHandler = 0;
    gulong m_nWritableHandler = 0;
    // Above 0 while this object writes: the store reports those writes back synchronously.
    int m_nOwnWrites = 0;
    bool m_fReadingLive = false;
    uint32_t m_nReadChanges = 0;

    int m_nMainWndWidth = -1;
    int m_nMainWndHeight = -1;
    bool m_fShowTitleMenu = false;
    bool m_fTransferEnabled = false;
    PortType m_nPortType = PT_UNKNOWN;
    std::string m_sPortName;
    TransferMethod m_nMethod = TM_KEYBOARD;
    long m_nFormatId = 0;
    bool m_fSaveTransferInfo = true;
    bool m_fSoundSuccess = false;
    bool m_fSoundFailure = true;
    bool m_fNotifyFailure = true;
    bool m_fRepeatGuard = false;
    unsigned int m_nRepeatGuardSeconds = 3;
    edit_key_fmt m_nEditKeyFmt = EKF_HEX;
    bool m_fFilterEnabled = false;
    bool m_fShowFavorites = true;
    bool m_fShowRegular = false;
    bool m_fDebugLog = false;
    LogLevel m_nLogLevel = LOG_DEBUG;
    bool m_fClearLog = true;
    bool m_fSearchIp = false;
    bool m_fTwoStopBits = false;
    unsigned int m_nRequestTO = 5000;
    int m_nRequestAttempts = 2;
    unsigned int m_nKbInitDelay = 300;
    unsigned int m_nKbPressDelay = 10;
    unsigned int m_nKbReleaseDelay = 10;
    PasteShortcut m_nPasteShortcut = PS_CTRL_V;

    SCardReadSettings m_CardRead;

    unsigned int m_nTransferCount = 0;
    CardType m_nLastCardType = static_cast<CardType>(0);
    CardUID m_LastCardUid;
    int64_t m_nLastTransferTime = 0;
    std::string m_sLastTransferKey;
    unsigned int m_nJournalKeepDays = 90;
    unsigned int m_nJournalMaxRows = 100000;
    bool m_fJournalKeepKeys = true;
    bool m_fSystemJournalKeys = false;
    std::string m_sSiteFormatsFile;
    bool m_fFormatsReadOnly = false;
    bool m_fFmtFavoriteVisible = true;
    bool m_fFmtNVisible = true;
    bool m_fFmtChoiceVisible = true;
    bool m_fFmtTitleVisible = true;
    bool m_fFmtLastKeyVisible = true;
    bool m_fFmtPatternVisible = true;
    bool m_fFmtParametersVisible = true;

    std::string m_sFileName;
    bool m_fModified = false;
};
