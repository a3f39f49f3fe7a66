#include "settings/CAppSettings.h"

#include <giomm/init.h>

#include "settings/SettingNames.h"

std::unique_ptr<CAppSettings> g_AppSet;

namespace {

// Tools and tests may use the settings before anything else has set giomm up.
Glib::RefPtr<Gio::Settings> _CreateSettings()
{
    Gio::init();
    return Gio::Settings::create(CAppSettings::kSchemaId);
}

} // namespace

CAppSettings::CAppSettings() : m_pSettings(_CreateSettings()) {}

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

void CAppSettings::SetMainWndSize(int width, int height)
{
    if (width == m_nMainWndWidth && height == m_nMainWndHeight)
        return;
    m_nMainWndWidth = width;
    m_nMainWndHeight = height;
    _WriteInt("mainwnd-width", width);
    _WriteInt("mainwnd-height", height);
}

void CAppSettings::SetShowTitleMenu(bool value)
{
    _SetBool(m_fShowTitleMenu, value, "show-title-menu");
}

void CAppSettings::SetTransferEnabled(bool value)
{
    _SetBool(m_fTransferEnabled, value, "transfer-enabled");
}

void CAppSettings::SetPort(PortType type, const std::string& name)
{
    if (type == m_nPortType && name == m_sPortName)
        return;
    m_nPortType = type;
    m_sPortName = name;
    _WriteString("port-type", PortTypeToStr(type));
    _WriteString("port-name", name);
}

void CAppSettings::SetMethod(TransferMethod value)
{
    if (value == m_nMethod)
        return;
    m_nMethod = value;
    _WriteString("method", MethodToStr(value));
}

void CAppSettings::SetFormatId(long value)
{
    if (value == m_nFormatId)
        return;
    m_nFormatId = value;
    _WriteInt64("format-id", value);
}

void CAppSettings::SetSaveTransferInfo(bool value)
{
    if (!_SetBool(m_fSaveTransferInfo, value, "save-transfer-info") || !value)
        return;
    m_fModified = true;
    // What the operator sees now is what the next start must show, not the values stored
    // before saving was switched off.
    _WriteUInt("transferred", m_nTransferCount);
    _WriteLastCard();
}

void CAppSettings::SetEditKeyFmt(edit_key_fmt value)
{
    if (value == m_nEditKeyFmt)
        return;
    m_nEditKeyFmt = value;
    _WriteString("edit-key-format", EditKeyFormatToStr(value));
}

void CAppSettings::SetFilterEnabled(bool value)
{
    _SetBool(m_fFilterEnabled, value, "filter-enabled", kChangeFilter);
}

void CAppSettings::SetShowFavorites(bool value)
{
    _SetBool(m_fShowFavorites, value, "show-favorites", kChangeFilter);
}

void CAppSettings::SetShowRegular(bool value)
{
    _SetBool(m_fShowRegular, value, "show-regular", kChangeFilter);
}

void CAppSettings::SetDebugLog(bool value)
{
    _SetBool(m_fDebugLog, value, "debug-write-log", kChangeLog);
}

void CAppSettings::SetLogLevel(LogLevel value)
{
    if (value == m_nLogLevel)
        return;
    m_nLogLevel = value;
    _WriteString("debug-log-level", LogLevelToStr(value));
    RaiseChange(kChangeLog);
}

void CAppSettings::SetClearLog(bool value)
{
    _SetBool(m_fClearLog, value, "debug-clear-log");
}

void CAppSettings::set_search_ip(bool value)
{
    _SetBool(m_fSearchIp, value, "search-ip", kChangeSearchIp);
}

void CAppSettings::SetTwoStopBits(bool value)
{
    _SetBool(m_fTwoStopBits, value, "two-stopbits", kChangeConnectOptions);
}

void CAppSettings::SetRequestTO(unsigned int value)
{
    _SetUInt(m_nRequestTO, value, "request-timeout", kChangeConnectOptions);
}

void CAppSettings::SetRequestAttempts(int value)
{
    _SetInt(m_nRequestAttempts, value, "request-attempts", kChangeConnectOptions);
}

void CAppSettings::SetKbInitDelay(unsigned int value)
{
    _SetUInt(m_nKbInitDelay, value, "kb-init-delay", kChangeKbDelays);
}

void CAppSettings::SetKbPressDelay(unsigned int value)
{
    _SetUInt(m_nKbPressDelay, value, "kb-press-delay", kChangeKbDelays);
}

void CAppSettings::SetKbReleaseDelay(unsigned int value)
{
    _SetUInt(m_nKbReleaseDelay, value, "kb-release-delay", kChangeKbDelays);
}

void CAppSettings::SetTransferCount(unsigned int value)
{
    m_nTransferCount = value;
    if (m_fSaveTransferInfo)
        _WriteUInt("transferred", value);
}

void CAppSettings::SetLastCard(CardType type, CardUID const& uid)
{
    if (type == m_nLastCardType && uid == m_LastCardUid)
        return;
    m_nLastCardType = type;
    m_LastCardUid = uid;
    RaiseChange(kChangeLastCard);
    if (m_fSaveTransferInfo)
        _WriteLastCard();
}

void CAppSettings::_WriteLastCard()
{
    const std::size_t type = m_nLastCardType;
    _WriteString("card-type", type < kCardTypeNames.size() ? kCardTypeNames[type] : "");
    _WriteString("card-number", CardUidToStr(m_LastCardUid));
}

void CAppSettings::set_fmt_favorite_visible(bool value)
{
    _SetBool(m_fFmtFavoriteVisible, value, "fmt-favorite-visible");
}

void CAppSettings::set_fmt_n_visible(bool value)
{
    _SetBool(m_fFmtNVisible, value, "fmt-n-visible");
}

void CAppSettings::set_fmt_choice_visible(bool value)
{
    _SetBool(m_fFmtChoiceVisible, value, "fmt-choice-visible");
}

void CAppSettings::set_fmt_title_visible(bool value)
{
    _SetBool(m_fFmtTitleVisible, value, "fmt-title-visible");
}

void CAppSettings::set_fmt_lastkey_visible(bool value)
{
    _SetBool(m_fFmtLastKeyVisible, value, "fmt-lastkey-visible");
}

void CAppSettings::set_fmt_pattern_visible(bool value)
{
    _SetBool(m_fFmtPatternVisible, value, "fmt-pattern-visible");
}

void CAppSettings::set_fmt_parameters_visible(bool value)
{
    _SetBool(m_fFmtParametersVisible, value, "fmt-parameters-visible");
}

bool CAppSettings::_SetBool(bool& field, bool value, const char* key, uint32_t flag)
{
    if (field == value)
        return false;
    field = value;
    _WriteBool(key, value);
    RaiseChange(flag);
    return true;
}

bool CAppSettings::_SetInt(int& field, int value, const char* key, uint32_t flag)
{
    if (field == value)
        return false;
    field = value;
    _WriteInt(key, value);
    RaiseChange(flag);
    return true;
}

bool CAppSettings::_SetUInt(unsigned int& field, unsigned int value, const char* key, uint32_t flag)
{
    if (field == value)
        return false;
    field = value;
    _WriteUInt(key, value);
    RaiseChange(flag);
    return true;
}

void CAppSettings::_WriteBool(const char* key, bool value)
{
    m_pSettings->set_boolean(key, value);
}

void CAppSettings::_WriteInt(const char* key, int value)
{
    m_pSettings->set_int(key, value);
}

void CAppSettings::_WriteUInt(const char* key, unsigned int value)
{
    m_pSettings->set_uint(key, value);
}

void CAppSettings::_WriteInt64(const char* key, int64_t value)
{
    m_pSettings->set_int64(key, value);
}

void CAppSettings::_WriteString(const char* key, const std::string& value)
{
    m_pSettings->set_string(key, value);
}
