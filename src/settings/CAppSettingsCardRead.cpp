/*
 * Keeps the card-reading settings, held in m_CardRead, in step with the store. Each public setter
 * passes a member pointer, the new value and its store key to one template. The template ignores a
 * value that has not changed and writes the store before it touches memory. Only after a
 * successful write does it update m_CardRead and raise kChangeCardRead. GetCardReadSettings hands
 * out the whole set.
 */
#include "settings/CAppSettings.h"

#include "settings/SettingNames.h"

// The card-reading settings: every change raises kChangeCardRead, on which the owner hands
// the whole set to the connection thread.

SCardReadSettings CAppSettings::GetCardReadSettings() const
{
    // Returns the struct by value, so the caller gets a snapshot that later setters do not alter.
    return m_CardRead;
}

// T is the member's type. TWrite is a callable that persists the value and returns whether the
// store accepted it.
template <class T, class TWrite>
bool CAppSettings::_SetCardRead(T SCardReadSettings::*member, const T& value, TWrite write)
{
    // An unchanged value counts as success without a write or a change flag, so setting a value
    // again notifies no one.
    if (m_CardRead.*member == value)
        return true;
    // The store is written first: on failure memory keeps the old value, matching the store, and
    // the caller gets false.
    if (!write())
        return false;
    m_CardRead.*member = value;
    // The flag is raised only after the assignment, so anyone reading the settings on this flag
    // sees the new value.
    RaiseChange(kChangeCardRead);
    return true;
}

bool CAppSettings::_SetCardReadBool(bool SCardReadSettings::*member, bool value, const char* key)
{
    // The lambda captures key and value by reference, which is valid because _SetCardRead calls it
    // before returning.
    return _SetCardRead(member, value, [&] { return _WriteBool(key, value); });
}

bool CAppSettings::_SetCardReadInt(int SCardReadSettings::*member, int value, const char* key)
{
    return _SetCardRead(member, value, [&] { return _WriteInt(key, value); });
}

bool CAppSettings::_SetCardReadUInt(unsigned int SCardReadSettings::*member, unsigned int value, const char* key)
{
    return _SetCardRead(member, value, [&] { return _WriteUInt(key, value); });
}

bool CAppSettings::SetReadMfCEnabled(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfcEnabled, value, "read-mfc-enabled");
}

bool CAppSettings::SetReadMfCSector(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfcSector, value, "read-mfc-sector");
}

bool CAppSettings::SetReadMfCBlock(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfcBlock, value, "read-mfc-block");
}

bool CAppSettings::SetReadMfCKeyB(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfcKeyB, value, "read-mfc-by-key-b");
}

// This overload takes a bool and sets the by-mask switch; the unsigned int overload below sets the
// mask itself. The MfP and Tmc password pairs split the same way.
bool CAppSettings::SetReadMfCMask(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfcByMask, value, "read-mfc-by-mask");
}

bool CAppSettings::SetReadMfCKey(long const& value)
{
    // The key is a long and goes to the store through _WriteInt64 rather than the int writer.
    return _SetCardRead(&SCardReadSettings::mfcKey, value, [&] { return _WriteInt64("read-mfc-key", value); });
}

bool CAppSettings::SetReadMfCMask(unsigned int value)
{
    return _SetCardReadUInt(&SCardReadSettings::mfcMask, value, "read-mfc-mask");
}

bool CAppSettings::SetReadMfPEnabled(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfpEnabled, value, "read-mfp-enabled");
}

bool CAppSettings::SetReadMfPSector(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfpSector, value, "read-mfp-sector");
}

bool CAppSettings::SetReadMfPBlock(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfpBlock, value, "read-mfp-block");
}

bool CAppSettings::SetReadMfPKeyB(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfpKeyB, value, "read-mfp-by-key-b");
}

bool CAppSettings::SetReadMfPMask(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfpByMask, value, "read-mfp-by-mask");
}

bool CAppSettings::SetReadMfPKey(MfPlusKey const& value)
{
    // The key is stored as text from MfPKeyToStr, which _ReadCardRead parses back with
    // TryStrToMfPKey.
    return _SetCardRead(&SCardReadSettings::mfpKey, value,
                        [&] { return _WriteString("read-mfp-key", MfPKeyToStr(value)); });
}

bool CAppSettings::SetReadMfPMask(unsigned int value)
{
    return _SetCardReadUInt(&SCardReadSettings::mfpMask, value, "read-mfp-mask");
}

bool CAppSettings::SetReadMfPOpenText(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfpOpenText, value, "read-mfp-opentext");
}

bool CAppSettings::SetReadMfUlEnabled(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::mfulEnabled, value, "read-mful-enabled");
}

bool CAppSettings::SetReadMfUlPage(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfulPage, value, "read-mful-page");
}

bool CAppSettings::SetReadMfUlCount(int value)
{
    return _SetCardReadInt(&SCardReadSettings::mfulCount, value, "read-mful-count");
}

bool CAppSettings::SetReadTmcEnabled(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::tmcEnabled, value, "read-tmc-enabled");
}

bool CAppSettings::SetReadTmcData(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::tmcData, value, "read-tmc-data");
}

bool CAppSettings::SetReadTmcBlock(int value)
{
    return _SetCardReadInt(&SCardReadSettings::tmcBlock, value, "read-tmc-block");
}

bool CAppSettings::SetReadTmcCount(int value)
{
    return _SetCardReadInt(&SCardReadSettings::tmcCount, value, "read-tmc-count");
}

bool CAppSettings::SetReadTmcPassword(bool value)
{
    return _SetCardReadBool(&SCardReadSettings::tmcByPassword, value, "read-tmc-by-password");
}

bool CAppSettings::SetReadTmcPassword(unsigned int value)
{
    return _SetCardReadUInt(&SCardReadSettings::tmcPassword, value, "read-tmc-password");
}
