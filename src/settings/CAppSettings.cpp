/*
 * Implements the setters and store writes of the settings object, which keeps each value in a
 * field and mirrors it to a GSettings key. A setter compares with its field, writes the key
 * through a typed _Write helper, and only when GSettings took it updates the field and raises its
 * change flag with RaiseChange; a refused write leaves the field as it was and returns false.
 * Every write runs inside a COwnWrite guard, so m_nOwnWrites is above zero while the store reports
 * that write back. Keys that belong together are checked with _AllWritable before either is
 * written. The counter, last card and last transfer go through _StoreState, which writes at once
 * or marks bits in m_nStatePending and schedules one main-loop timeout that runs FlushState.
 */
#include "settings/CAppSettings.h"

#include <algorithm>

#include <giomm/init.h>
#include <giomm/settingsschema.h>
#include <glibmm/main.h>

#include "settings/SettingNames.h"

namespace {

constexpr const char* kLogSource = "CAppSettings";

// Marks a write of this object while GSettings reports it back.
class COwnWrite {
public:
    // Raises the counter for exactly the span of one write, and the destructor lowers it on every
    // way out of the enclosing function; copying is deleted so one guard can never lower the count
    // twice.
    explicit COwnWrite(int& count) : m_Count(count) { ++m_Count; }
    ~COwnWrite() { --m_Count; }
    COwnWrite(const COwnWrite&) = delete;
    COwnWrite& operator=(const COwnWrite&) = delete;

private:
    int& m_Count;
};

// Tools and tests may use the settings before anything else has set giomm up. giomm wraps no
// settings backend, so a given one goes through the C constructor.
Glib::RefPtr<Gio::Settings> _CreateSettings(GSettingsBackend* backend)
{
    // giomm is set up here, before any Gio::Settings object is made, so settings work even when
    // nothing else has initialised it yet.
    Gio::init();
    if (!backend)
        return Gio::Settings::create(CAppSettings::kSchemaId);
    // g_settings_new_with_backend returns a new reference, which Glib::wrap adopts without adding
    // another, so the RefPtr is its only owner.
    return Glib::wrap(g_settings_new_with_backend(CAppSettings::kSchemaId, backend));
}

} // namespace

CAppSettings::CAppSettings() : m_pSettings(_CreateSettings(nullptr))
{
    // Both constructors connect to the store as soon as the settings object exists, so every
    // instance follows outside changes from the start.
    _ConnectStore();
}

CAppSettings::CAppSettings(GSettingsBackend* backend) : m_pSettings(_CreateSettings(backend))
{
    _ConnectStore();
}

CAppSettings::~CAppSettings()
{
    // Nothing a card changed may be lost at exit.
    FlushState();
    // A change the backend queued for the main loop may still reach the settings object.
    g_signal_handler_disconnect(m_pSettings->gobj(), m_nChangeHandler);
    g_signal_handler_disconnect(m_pSettings->gobj(), m_nWritableHandler);
}

bool CAppSettings::SetMainWndSize(int width, int height)
{
    if (width == m_nMainWndWidth && height == m_nMainWndHeight)
        return true;
    // Width and height mean something each on its own: a locked one must not cost the other.
    // Both are written, but an unchanged half that is locked has nothing to lose.
    auto store = [this](int& field, int value, const char* key) {
        // An unchanged half is skipped only when it is locked; an unchanged writable half is
        // written again. Example: stored 800x600, call with 800x700 and width locked: width is
        // skipped as true and only the height is written.
        if (value == field && !m_pSettings->is_writable(key))
            return true;
        if (!_WriteInt(key, value))
            return false;
        field = value;
        return true;
    };
    const bool widthStored = store(m_nMainWndWidth, width, "mainwnd-width");
    // The width's result is taken first so the height is always attempted; with width 900 refused,
    // the width field stays 800, the height is still stored, and the call returns false.
    return store(m_nMainWndHeight, height, "mainwnd-height") && widthStored;
}

bool CAppSettings::SetShowTitleMenu(bool value)
{
    return _SetBool(m_fShowTitleMenu, value, "show-title-menu");
}

bool CAppSettings::SetTransferEnabled(bool value)
{
    return _SetBool(m_fTransferEnabled, value, "transfer-enabled");
}

bool CAppSettings::SetPort(PortType type, const std::string& name)
{
    if (type == m_nPortType && name == m_sPortName)
        return true;
    // A stored type with another port's name would open the wrong device at the next start.
    if (!_AllWritable({"port-type", "port-name"}))
        return false;
    // Both keys were found writable, yet the backend can still refuse one; each field follows only
    // its own key, so memory matches what is really stored.
    const bool typeStored = _WriteString("port-type", PortTypeToStr(type));
    if (typeStored)
        m_nPortType = type;
    const bool nameStored = _WriteString("port-name", name);
    if (nameStored)
        m_sPortName = name;
    return typeStored && nameStored;
}

bool CAppSettings::SetMethod(TransferMethod value)
{
    if (value == m_nMethod)
        return true;
    if (!_WriteString("method", MethodToStr(value)))
        return false;
    m_nMethod = value;
    return true;
}

bool CAppSettings::SetFormatId(long value)
{
    if (value == m_nFormatId)
        return true;
    if (!_WriteInt64("format-id", value))
        return false;
    m_nFormatId = value;
    return true;
}

bool CAppSettings::SetSaveTransferInfo(bool value)
{
    // Taken before _SetBool changes the field: true only on a switch from off to on.
    const bool switchedOn = value && !m_fSaveTransferInfo;
    if (!_SetBool(m_fSaveTransferInfo, value, "save-transfer-info"))
        return false;
    if (!switchedOn)
        return true;
    // Switching saving on counts as a change Save must clear, since the state keys are rewritten
    // below.
    m_fModified = true;
    // What the operator sees now is what the next start must show, not the values stored
    // before saving was switched off.
    const bool countStored = _WriteUInt("transferred", m_nTransferCount);
    const bool transferStored = _WriteLastTransfer();
    // All three writes run even if one fails: the count and transfer results are computed first,
    // and _WriteLastCard is evaluated before the && can short-circuit.
    return _WriteLastCard() && countStored && transferStored;
}

bool CAppSettings::SetSoundSuccess(bool value)
{
    return _SetBool(m_fSoundSuccess, value, "sound-success");
}

bool CAppSettings::SetSoundFailure(bool value)
{
    return _SetBool(m_fSoundFailure, value, "sound-failure");
}

bool CAppSettings::SetNotifyFailure(bool value)
{
    return _SetBool(m_fNotifyFailure, value, "notify-failure");
}

bool CAppSettings::SetRepeatGuard(bool value)
{
    return _SetBool(m_fRepeatGuard, value, "repeat-guard");
}

bool CAppSettings::SetRepeatGuardSeconds(unsigned int value)
{
    // The value is clamped before comparing, so 0 becomes 1 and 90 becomes 60; a clamped value
    // equal to the field writes nothing and returns true.
    return _SetUInt(m_nRepeatGuardSeconds, std::clamp(value, 1u, kRepeatGuardMaxSeconds), "repeat-guard-seconds");
}

bool CAppSettings::SetEditKeyFmt(edit_key_fmt value)
{
    if (value == m_nEditKeyFmt)
        return true;
    if (!_WriteString("edit-key-format", EditKeyFormatToStr(value)))
        return false;
    m_nEditKeyFmt = value;
    return true;
}

bool CAppSettings::SetFilterEnabled(bool value)
{
    return _SetBool(m_fFilterEnabled, value, "filter-enabled", kChangeFilter);
}

bool CAppSettings::SetShowFavorites(bool value)
{
    return _SetBool(m_fShowFavorites, value, "show-favorites", kChangeFilter);
}

bool CAppSettings::SetShowRegular(bool value)
{
    return _SetBool(m_fShowRegular, value, "show-regular", kChangeFilter);
}

bool CAppSettings::SetDebugLog(bool value)
{
    return _SetBool(m_fDebugLog, value, "debug-write-log", kChangeLog);
}

bool CAppSettings::SetLogLevel(LogLevel value)
{
    if (value == m_nLogLevel)
        return true;
    if (!_WriteString("debug-log-level", LogLevelToStr(value)))
        return false;
    m_nLogLevel = value;
    RaiseChange(kChangeLog);
    return true;
}

bool CAppSettings::SetClearLog(bool value)
{
    return _SetBool(m_fClearLog, value, "debug-clear-log");
}

bool CAppSettings::set_search_ip(bool value)
{
    return _SetBool(m_fSearchIp, value, "search-ip", kChangeSearchIp);
}

bool CAppSettings::SetTwoStopBits(bool value)
{
    return _SetBool(m_fTwoStopBits, value, "two-stopbits", kChangeConnectOptions);
}

bool CAppSettings::SetRequestTO(unsigned int value)
{
    return _SetUInt(m_nRequestTO, value, "request-timeout", kChangeConnectOptions);
}

bool CAppSettings::SetRequestAttempts(int value)
{
    return _SetInt(m_nRequestAttempts, value, "request-attempts", kChangeConnectOptions);
}

bool CAppSettings::SetKbInitDelay(unsigned int value)
{
    return _SetUInt(m_nKbInitDelay, value, "kb-init-delay", kChangeKbDelays);
}

bool CAppSettings::SetKbPressDelay(unsigned int value)
{
    return _SetUInt(m_nKbPressDelay, value, "kb-press-delay", kChangeKbDelays);
}

bool CAppSettings::SetKbReleaseDelay(unsigned int value)
{
    return _SetUInt(m_nKbReleaseDelay, value, "kb-release-delay", kChangeKbDelays);
}

std::string CAppSettings::GetKeyboardLayout() const
{
    return m_pSettings->get_string("keyboard-layout");
}

bool CAppSettings::SetKeyboardLayout(const std::string& value)
{
    // Compared with the store itself, as this setting has no field; an equal value writes nothing.
    return value == GetKeyboardLayout() || _WriteString("keyboard-layout", value);
}

bool CAppSettings::SetPasteShortcut(PasteShortcut value)
{
    if (value == m_nPasteShortcut)
        return true;
    if (!_WriteString("paste-shortcut", PasteShortcutToStr(value)))
        return false;
    m_nPasteShortcut = value;
    return true;
}

bool CAppSettings::SetTransferCount(unsigned int value)
{
    // The counter shows this run's transfers whether or not it can be kept for the next one.
    m_nTransferCount = value;
    // With saving off, _StoreState returns true and nothing is written, so the counter lives only
    // in memory.
    return _StoreState(kStateCount, {"transferred"}, [this] { return _WriteUInt("transferred", m_nTransferCount); });
}

bool CAppSettings::SetLastCard(CardType type, CardUID const& uid)
{
    if (type == m_nLastCardType && uid == m_LastCardUid)
        return true;
    // The last card is the one just read, which the formats' last keys must show even when it
    // cannot be kept for the next start.
    m_nLastCardType = type;
    m_LastCardUid = uid;
    // Raised before storing, so observers see the new card even when its keys are locked and the
    // call returns false.
    RaiseChange(kChangeLastCard);
    return _StoreState(kStateLastCard, {"card-type", "card-number"}, [this] { return _WriteLastCard(); });
}

bool CAppSettings::SetLastTransfer(int64_t time, const std::string& key)
{
    if (time == m_nLastTransferTime && key == m_sLastTransferKey)
        return true;
    m_nLastTransferTime = time;
    m_sLastTransferKey = key;
    return _StoreState(kStateLastTransfer, {"transfer-time", "transfer-key"}, [this] { return _WriteLastTransfer(); });
}

bool CAppSettings::_StoreState(uint32_t pending, std::initializer_list<const char*> keys,
                               const std::function<bool()>& write)
{
    // Saving off: nothing is written or scheduled, and the call counts as a success.
    if (!m_fSaveTransferInfo)
        return true;
    if (m_StateWriteDelay.count() <= 0)
        return write();
    // Locks are checked now because the deferred write in FlushState ignores results; a locked key
    // therefore reports false here and marks nothing pending.
    if (!_AllWritable(keys))
        return false;
    // Bits accumulate: three cards within one delay set all three bits once, and the single flush
    // writes each key once with the latest values.
    m_nStatePending |= pending;
    // Only one timeout is pending at a time; its lambda returns false so the source runs once, and
    // the next state change after the flush schedules a new one.
    if (!m_StateFlush.connected())
        m_StateFlush = Glib::signal_timeout().connect(
            [this] {
                FlushState();
                return false;
            },
            static_cast<unsigned>(m_StateWriteDelay.count()));
    return true;
}

void CAppSettings::FlushState()
{
    // Disconnecting first stops a pending timeout from running FlushState a second time after this
    // call.
    m_StateFlush.disconnect();
    const uint32_t pending = m_nStatePending;
    // Pending bits are cleared even when saving is now off, so state changed before switching off
    // is dropped; switching saving on again rewrites all three keys in SetSaveTransferInfo.
    m_nStatePending = 0;
    if (!m_fSaveTransferInfo)
        return;
    if (pending & kStateCount)
        _WriteUInt("transferred", m_nTransferCount);
    if (pending & kStateLastCard)
        _WriteLastCard();
    if (pending & kStateLastTransfer)
        _WriteLastTransfer();
}

bool CAppSettings::_WriteLastTransfer()
{
    // A time beside another transfer's key would show a transfer that never happened.
    if (!_AllWritable({"transfer-time", "transfer-key"}))
        return false;
    // The time is written first and its result kept, so the key is still attempted when the time
    // is refused.
    const bool timeStored = _WriteInt64("transfer-time", m_nLastTransferTime);
    return _WriteString("transfer-key", m_sLastTransferKey) && timeStored;
}

bool CAppSettings::_WriteLastCard()
{
    // A type stored beside another card's number would show a card that was never read.
    if (!_AllWritable({"card-type", "card-number"}))
        return false;
    const std::size_t type = m_nLastCardType;
    // A type index beyond kCardTypeNames is stored as an empty string rather than read out of
    // range.
    const bool typeStored = _WriteString("card-type", type < kCardTypeNames.size() ? kCardTypeNames[type] : "");
    return _WriteString("card-number", CardUidToStr(m_LastCardUid)) && typeStored;
}

bool CAppSettings::set_fmt_favorite_visible(bool value)
{
    return _SetBool(m_fFmtFavoriteVisible, value, "fmt-favorite-visible");
}

bool CAppSettings::set_fmt_n_visible(bool value)
{
    return _SetBool(m_fFmtNVisible, value, "fmt-n-visible");
}

bool CAppSettings::set_fmt_choice_visible(bool value)
{
    return _SetBool(m_fFmtChoiceVisible, value, "fmt-choice-visible");
}

bool CAppSettings::set_fmt_title_visible(bool value)
{
    return _SetBool(m_fFmtTitleVisible, value, "fmt-title-visible");
}

bool CAppSettings::set_fmt_lastkey_visible(bool value)
{
    return _SetBool(m_fFmtLastKeyVisible, value, "fmt-lastkey-visible");
}

bool CAppSettings::set_fmt_pattern_visible(bool value)
{
    return _SetBool(m_fFmtPatternVisible, value, "fmt-pattern-visible");
}

bool CAppSettings::set_fmt_parameters_visible(bool value)
{
    return _SetBool(m_fFmtParametersVisible, value, "fmt-parameters-visible");
}

bool CAppSettings::SetJournalKeepDays(unsigned int value)
{
    return _SetUInt(m_nJournalKeepDays, std::clamp(value, 1u, kJournalMaxKeepDays), "journal-keep-days", kChangeJournal);
}

bool CAppSettings::SetJournalMaxRows(unsigned int value)
{
    return _SetUInt(m_nJournalMaxRows, std::clamp(value, 1u, kJournalMaxRows), "journal-max-rows", kChangeJournal);
}

bool CAppSettings::SetJournalKeepKeys(bool value)
{
    return _SetBool(m_fJournalKeepKeys, value, "journal-keep-keys", kChangeJournal);
}

bool CAppSettings::SetSystemJournalKeys(bool value)
{
    // Passes 0, the same as the default, so this setting raises no change flag.
    return _SetBool(m_fSystemJournalKeys, value, "system-journal-keys", 0);
}

bool CAppSettings::_SetBool(bool& field, bool value, const char* key, uint32_t flag)
{
    // An equal value returns true without touching the store, so repeated calls cause no writes
    // and no flags.
    if (field == value)
        return true;
    if (!_WriteBool(key, value))
        return false;
    // The field changes only after the key took the value, which keeps memory equal to what is
    // stored when a key is locked.
    field = value;
    RaiseChange(flag);
    return true;
}

bool CAppSettings::_SetInt(int& field, int value, const char* key, uint32_t flag)
{
    if (field == value)
        return true;
    if (!_WriteInt(key, value))
        return false;
    field = value;
    RaiseChange(flag);
    return true;
}

bool CAppSettings::_SetUInt(unsigned int& field, unsigned int value, const char* key, uint32_t flag)
{
    if (field == value)
        return true;
    if (!_WriteUInt(key, value))
        return false;
    field = value;
    RaiseChange(flag);
    return true;
}

bool CAppSettings::_WriteBool(const char* key, bool value)
{
    // The guard spans the set call, so a change signal emitted during it sees m_nOwnWrites above
    // zero.
    COwnWrite own(m_nOwnWrites);
    return _Written(key, m_pSettings->set_boolean(key, value));
}

bool CAppSettings::_WriteInt(const char* key, int value)
{
    COwnWrite own(m_nOwnWrites);
    return _Written(key, m_pSettings->set_int(key, value));
}

bool CAppSettings::_WriteUInt(const char* key, unsigned int value)
{
    COwnWrite own(m_nOwnWrites);
    return _Written(key, m_pSettings->set_uint(key, value));
}

bool CAppSettings::_WriteInt64(const char* key, int64_t value)
{
    COwnWrite own(m_nOwnWrites);
    return _Written(key, m_pSettings->set_int64(key, value));
}

bool CAppSettings::_WriteString(const char* key, const std::string& value)
{
    COwnWrite own(m_nOwnWrites);
    return _Written(key, m_pSettings->set_string(key, value));
}

bool CAppSettings::IsLocked(const char* key) const
{
    const Glib::RefPtr<Gio::SettingsSchema> schema = m_pSettings->property_settings_schema().get_value();
    // A name without a key in the schema is reported as not locked; is_writable is only asked
    // about keys the schema has.
    return schema && schema->has_key(key) && !m_pSettings->is_writable(key);
}

bool CAppSettings::_Written(const char* key, bool written) const
{
    // GSettings refuses a locked key without a word of its own; the log is the only trace.
    if (!written && g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, kLogSource, "Setting \"%s\" not stored: %s", key,
                          m_pSettings->is_writable(key) ? "the settings backend refused it" : "the key is locked");
    return written;
}

bool CAppSettings::_AllWritable(std::initializer_list<const char*> keys) const
{
    bool all = true;
    for (const char* key : keys) {
        // The loop does not stop at the first locked key, so with both "card-type" and
        // "card-number" locked each gets its own warning and the result is false.
        if (m_pSettings->is_writable(key))
            continue;
        all = false;
        if (g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, kLogSource, "Setting \"%s\" not stored: the key is locked", key);
    }
    return all;
}
