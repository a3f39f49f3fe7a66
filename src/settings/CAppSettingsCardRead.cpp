#include "settings/CAppSettings.h"

#include "settings/SettingNames.h"

// The card-reading settings: the only ones another thread reads, so each change happens
// under the snapshot mutex.

SCardReadSettings CAppSettings::GetCardReadSettings() const
{
    return m_CardRead;
}

template <class T>
bool CAppSettings::_ChangeCardRead(T SCardReadSettings::*member, const T& value)
{
    if (m_CardRead.*member == value)
        return false;
    m_CardRead.*member = value;
    RaiseChange(kChangeCardRead);
    return true;
}

void CAppSettings::_SetCardReadBool(bool SCardReadSettings::*member, bool value, const char* key)
{
    if (_ChangeCardRead(member, value))
        _WriteBool(key, value);
}

void CAppSettings::_SetCardReadInt(int SCardReadSettings::*member, int value, const char* key)
{
    if (_ChangeCardRead(member, value))
        _WriteInt(key, value);
}

void CAppSettings::_SetCardReadUInt(unsigned int SCardReadSettings::*member, unsigned int value, const char* key)
{
    if (_ChangeCardRead(member, value))
        _WriteUInt(key, value);
}

void CAppSettings::SetReadMfCEnabled(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfcEnabled, value, "read-mfc-enabled");
}

void CAppSettings::SetReadMfCSector(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfcSector, value, "read-mfc-sector");
}

void CAppSettings::SetReadMfCBlock(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfcBlock, value, "read-mfc-block");
}

void CAppSettings::SetReadMfCKeyB(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfcKeyB, value, "read-mfc-by-key-b");
}

void CAppSettings::SetReadMfCMask(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfcByMask, value, "read-mfc-by-mask");
}

void CAppSettings::SetReadMfCKey(long const& value)
{
    if (_ChangeCardRead(&SCardReadSettings::mfcKey, value))
        _WriteInt64("read-mfc-key", value);
}

void CAppSettings::SetReadMfCMask(unsigned int value)
{
    _SetCardReadUInt(&SCardReadSettings::mfcMask, value, "read-mfc-mask");
}

void CAppSettings::SetReadMfPEnabled(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfpEnabled, value, "read-mfp-enabled");
}

void CAppSettings::SetReadMfPSector(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfpSector, value, "read-mfp-sector");
}

void CAppSettings::SetReadMfPBlock(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfpBlock, value, "read-mfp-block");
}

void CAppSettings::SetReadMfPKeyB(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfpKeyB, value, "read-mfp-by-key-b");
}

void CAppSettings::SetReadMfPMask(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfpByMask, value, "read-mfp-by-mask");
}

void CAppSettings::SetReadMfPKey(MfPlusKey const& value)
{
    if (_ChangeCardRead(&SCardReadSettings::mfpKey, value))
        _WriteString("read-mfp-key", MfPKeyToStr(value));
}

void CAppSettings::SetReadMfPMask(unsigned int value)
{
    _SetCardReadUInt(&SCardReadSettings::mfpMask, value, "read-mfp-mask");
}

void CAppSettings::SetReadMfPOpenText(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfpOpenText, value, "read-mfp-opentext");
}

void CAppSettings::SetReadMfUlEnabled(bool value)
{
    _SetCardReadBool(&SCardReadSettings::mfulEnabled, value, "read-mful-enabled");
}

void CAppSettings::SetReadMfUlPage(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfulPage, value, "read-mful-page");
}

void CAppSettings::SetReadMfUlCount(int value)
{
    _SetCardReadInt(&SCardReadSettings::mfulCount, value, "read-mful-count");
}

void CAppSettings::SetReadTmcEnabled(bool value)
{
    _SetCardReadBool(&SCardReadSettings::tmcEnabled, value, "read-tmc-enabled");
}

void CAppSettings::SetReadTmcData(bool value)
{
    _SetCardReadBool(&SCardReadSettings::tmcData, value, "read-tmc-data");
}

void CAppSettings::SetReadTmcBlock(int value)
{
    _SetCardReadInt(&SCardReadSettings::tmcBlock, value, "read-tmc-block");
}

void CAppSettings::SetReadTmcCount(int value)
{
    _SetCardReadInt(&SCardReadSettings::tmcCount, value, "read-tmc-count");
}

void CAppSettings::SetReadTmcPassword(bool value)
{
    _SetCardReadBool(&SCardReadSettings::tmcByPassword, value, "read-tmc-by-password");
}

void CAppSettings::SetReadTmcPassword(unsigned int value)
{
    _SetCardReadUInt(&SCardReadSettings::tmcPassword, value, "read-tmc-password");
}
