#include "settings/CAppSettings.h"

#include <giomm/init.h>

#include "settings/SettingNames.h"

std::unique_ptr<CAppSettings> g_AppSet;

namespace {

constexpr const char* kLogSource = "CAppSettings";

// Tools and tests may use the settings before anything else has set giomm up. giomm wraps no
// settings backend, so a given one goes through the C constructor.
Glib::RefPtr<Gio::Settings> _CreateSettings(GSettingsBackend* backend)
{
    Gio::init();
    if (!backend)
        return Gio::Settings::create(CAppSettings::kSchemaId);
    return Glib::wrap(g_settings_new_with_backend(CAppSettings::kSchemaId, backend));
}

} // namespace

CAppSettings::CAppSettings() : m_pSettings(_CreateSettings(nullptr)) {}

CAppSettings::CAppSettings(GSettingsBackend* backend) : m_pSettings(_CreateSettings(backend)) {}

void CAppSettings::Load()
{
    Gio::Settings& s = *m_pSettings;
    m_nMainWndWidth = s.get_int("mainwnd-width");
    m_nMainWndHeight = s.get_int("mainwnd-height");
    m_fShowTitleMenu = s.get_boolean("show-title-menu");
    m_fTransferEnabled = s.get_boolean("transfer-enabled");
    TryStrToPortType(s.get_string("port-type"), m_nPortType);
    m_sPortName = s.get_string("port-name");
    TryStrToMethod(s.get_string("method"), m_nMethod);
    m_nFormatId = s.get_int64("format-id");
    m_fSaveTransferInfo = s.get_boolean("save-transfer-info");
    TryStrToEditKeyFormat(s.get_string("edit-key-format"), m_nEditKeyFmt);
    m_fFilterEnabled = s.get_boolean("filter-enabled");
    m_fShowFavorites = s.get_boolean("show-favorites");
    m_fShowRegular = s.get_boolean("show-regular");
    m_fDebugLog = s.get_boolean("debug-write-log");
    TryStrToLogLevel(s.get_string("debug-log-level"), m_nLogLevel);
    m_fClearLog = s.get_boolean("debug-clear-log");
    m_fSearchIp = s.get_boolean("search-ip");
    m_fTwoStopBits = s.get_boolean("two-stopbits");
    m_nRequestTO = s.get_uint("request-timeout");
    m_nRequestAttempts = s.get_int("request-attempts");
    m_nKbInitDelay = s.get_uint("kb-init-delay");
    m_nKbPressDelay = s.get_uint("kb-press-delay");
    m_nKbReleaseDelay = s.get_uint("kb-release-delay");
    _LoadCardRead();
    if (m_fSaveTransferInfo) {
        m_nTransferCount = s.get_uint("transferred");
        TryStrToCardType(s.get_string("card-type"), m_nLastCardType);
        TryStrToUid(s.get_string("card-number"), m_LastCardUid);
    }
    m_fFmtFavoriteVisible = s.get_boolean("fmt-favorite-visible");
    m_fFmtNVisible = s.get_boolean("fmt-n-visible");
    m_fFmtChoiceVisible = s.get_boolean("fmt-choice-visible");
    m_fFmtTitleVisible = s.get_boolean("fmt-title-visible");
    m_fFmtLastKeyVisible = s.get_boolean("fmt-lastkey-visible");
    m_fFmtPatternVisible = s.get_boolean("fmt-pattern-visible");
    m_fFmtParametersVisible = s.get_boolean("fmt-parameters-visible");
    m_fModified = false;
}

void CAppSettings::_LoadCardRead()
{
    Gio::Settings& s = *m_pSettings;
    SCardReadSettings r = GetCardReadSettings();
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
    m_CardRead = r;
}

bool CAppSettings::SetMainWndSize(int width, int height)
{
    if (width == m_nMainWndWidth && height == m_nMainWndHeight)
        return true;
    // Width and height mean something each on its own: a locked one must not cost the other.
    // Both are written, but an unchanged half that is locked has nothing to lose.
    auto store = [this](int& field, int value, const char* key) {
        if (value == field && !m_pSettings->is_writable(key))
            return true;
        if (!_WriteInt(key, value))
            return false;
        field = value;
        return true;
    };
    const bool widthStored = store(m_nMainWndWidth, width, "mainwnd-width");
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
    const bool switchedOn = value && !m_fSaveTransferInfo;
    if (!_SetBool(m_fSaveTransferInfo, value, "save-transfer-info"))
        return false;
    if (!switchedOn)
        return true;
    m_fModified = true;
    // What the operator sees now is what the next start must show, not the values stored
    // before saving was switched off.
    const bool countStored = _WriteUInt("transferred", m_nTransferCount);
    return _WriteLastCard() && countStored;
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

bool CAppSettings::SetTransferCount(unsigned int value)
{
    // The counter shows this run's transfers whether or not it can be kept for the next one.
    m_nTransferCount = value;
    return !m_fSaveTransferInfo || _WriteUInt("transferred", value);
}

bool CAppSettings::SetLastCard(CardType type, CardUID const& uid)
{
    if (type == m_nLastCardType && uid == m_LastCardUid)
        return true;
    // The last card is the one just read, which the formats' last keys must show even when it
    // cannot be kept for the next start.
    m_nLastCardType = type;
    m_LastCardUid = uid;
    RaiseChange(kChangeLastCard);
    return !m_fSaveTransferInfo || _WriteLastCard();
}

bool CAppSettings::_WriteLastCard()
{
    // A type stored beside another card's number would show a card that was never read.
    if (!_AllWritable({"card-type", "card-number"}))
        return false;
    const std::size_t type = m_nLastCardType;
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

bool CAppSettings::_SetBool(bool& field, bool value, const char* key, uint32_t flag)
{
    if (field == value)
        return true;
    if (!_WriteBool(key, value))
        return false;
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
    return _Written(key, m_pSettings->set_boolean(key, value));
}

bool CAppSettings::_WriteInt(const char* key, int value)
{
    return _Written(key, m_pSettings->set_int(key, value));
}

bool CAppSettings::_WriteUInt(const char* key, unsigned int value)
{
    return _Written(key, m_pSettings->set_uint(key, value));
}

bool CAppSettings::_WriteInt64(const char* key, int64_t value)
{
    return _Written(key, m_pSettings->set_int64(key, value));
}

bool CAppSettings::_WriteString(const char* key, const std::string& value)
{
    return _Written(key, m_pSettings->set_string(key, value));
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
        if (m_pSettings->is_writable(key))
            continue;
        all = false;
        if (g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, kLogSource, "Setting \"%s\" not stored: the key is locked", key);
    }
    return all;
}
