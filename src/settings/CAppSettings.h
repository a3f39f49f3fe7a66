#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <giomm/settings.h>

#include "core/CDebugLog.h"
#include "core/CardTypes.h"
#include "settings/CAppSettingsObserver.h"
#include "core/CObservable.h"
#include "core/SCardReadSettings.h"
#include "settings/SettingsTypes.h"

/// Every user setting, held in memory and written key by key to GSettings as it changes.
/// GUI thread only: workers are handed copies of what they need when it changes.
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

    static constexpr const char* kSchemaId = "org.keyslate.KeySlate";

    CAppSettings();
    CAppSettings(const CAppSettings&) = delete;
    CAppSettings& operator=(const CAppSettings&) = delete;

    void SetFileName(const std::string& path) { m_sFileName = path; }
    const std::string& GetFileName() const { return m_sFileName; }

    /// Reads every key; clears the modified flag.
    void Load();
    /// Values are already stored by the setters; only clears the modified flag.
    void Save() { m_fModified = false; }
    bool IsModified() const { return m_fModified; }

    int GetMainWndWidth() const { return m_nMainWndWidth; }
    int GetMainWndHeight() const { return m_nMainWndHeight; }
    void SetMainWndSize(int width, int height);
    bool GetShowTitleMenu() const { return m_fShowTitleMenu; }
    void SetShowTitleMenu(bool value);
    bool GetTransferEnabled() const { return m_fTransferEnabled; }
    void SetTransferEnabled(bool value);
    PortType GetPortType() const { return m_nPortType; }
    const std::string& GetPortName() const { return m_sPortName; }
    void SetPort(PortType type, const std::string& name);
    TransferMethod GetMethod() const { return m_nMethod; }
    void SetMethod(TransferMethod value);
    long GetFormatId() const { return m_nFormatId; }
    void SetFormatId(long value);
    bool GetSaveTransferInfo() const { return m_fSaveTransferInfo; }
    void SetSaveTransferInfo(bool value);
    edit_key_fmt GetEditKeyFmt() const { return m_nEditKeyFmt; }
    void SetEditKeyFmt(edit_key_fmt value);

    bool GetFilterEnabled() const { return m_fFilterEnabled; }
    void SetFilterEnabled(bool value);
    bool GetShowFavorites() const { return m_fShowFavorites; }
    void SetShowFavorites(bool value);
    bool GetShowRegular() const { return m_fShowRegular; }
    void SetShowRegular(bool value);

    bool GetDebugLog() const { return m_fDebugLog; }
    void SetDebugLog(bool value);
    LogLevel GetLogLevel() const { return m_nLogLevel; }
    void SetLogLevel(LogLevel value);
    bool GetClearLog() const { return m_fClearLog; }
    void SetClearLog(bool value);

    bool get_search_ip() const { return m_fSearchIp; }
    void set_search_ip(bool value);
    bool GetTwoStopBits() const { return m_fTwoStopBits; }
    void SetTwoStopBits(bool value);
    unsigned int GetRequestTO() const { return m_nRequestTO; }
    void SetRequestTO(unsigned int value);
    int GetRequestAttempts() const { return m_nRequestAttempts; }
    void SetRequestAttempts(int value);

    unsigned int GetKbInitDelay() const { return m_nKbInitDelay; }
    void SetKbInitDelay(unsigned int value);
    unsigned int GetKbPressDelay() const { return m_nKbPressDelay; }
    void SetKbPressDelay(unsigned int value);
    unsigned int GetKbReleaseDelay() const { return m_nKbReleaseDelay; }
    void SetKbReleaseDelay(unsigned int value);

    /// The card-reading settings as one set, to hand to the connection thread.
    SCardReadSettings GetCardReadSettings() const;
    void SetReadMfCEnabled(bool value);
    void SetReadMfCSector(int value);
    void SetReadMfCBlock(int value);
    void SetReadMfCKeyB(bool value);
    void SetReadMfCMask(bool value);
    void SetReadMfCKey(long const& value);
    void SetReadMfCMask(unsigned int value);
    void SetReadMfPEnabled(bool value);
    void SetReadMfPSector(int value);
    void SetReadMfPBlock(int value);
    void SetReadMfPKeyB(bool value);
    void SetReadMfPMask(bool value);
    void SetReadMfPKey(MfPlusKey const& value);
    void SetReadMfPMask(unsigned int value);
    void SetReadMfPOpenText(bool value);
    void SetReadMfUlEnabled(bool value);
    void SetReadMfUlPage(int value);
    void SetReadMfUlCount(int value);
    void SetReadTmcEnabled(bool value);
    void SetReadTmcData(bool value);
    void SetReadTmcBlock(int value);
    void SetReadTmcCount(int value);
    void SetReadTmcPassword(bool value);
    void SetReadTmcPassword(unsigned int value);

    unsigned int GetTransferCount() const { return m_nTransferCount; }
    void SetTransferCount(unsigned int value);
    CardType GetLastCardType() const { return m_nLastCardType; }
    const CardUID& GetLastCardUid() const { return m_LastCardUid; }
    void SetLastCard(CardType type, CardUID const& uid);

    bool get_fmt_favorite_visible() const { return m_fFmtFavoriteVisible; }
    void set_fmt_favorite_visible(bool value);
    bool get_fmt_n_visible() const { return m_fFmtNVisible; }
    void set_fmt_n_visible(bool value);
    bool get_fmt_choice_visible() const { return m_fFmtChoiceVisible; }
    void set_fmt_choice_visible(bool value);
    bool get_fmt_title_visible() const { return m_fFmtTitleVisible; }
    void set_fmt_title_visible(bool value);
    bool get_fmt_lastkey_visible() const { return m_fFmtLastKeyVisible; }
    void set_fmt_lastkey_visible(bool value);
    bool get_fmt_pattern_visible() const { return m_fFmtPatternVisible; }
    void set_fmt_pattern_visible(bool value);
    bool get_fmt_parameters_visible() const { return m_fFmtParametersVisible; }
    void set_fmt_parameters_visible(bool value);

private:
    // Stores the value and writes its key when it differs; returns whether it did.
    bool _SetBool(bool& field, bool value, const char* key, uint32_t flag = 0);
    bool _SetInt(int& field, int value, const char* key, uint32_t flag = 0);
    bool _SetUInt(unsigned int& field, unsigned int value, const char* key, uint32_t flag = 0);
    // The same for a card-reading field, which also raises kChangeCardRead.
    template <class T>
    bool _ChangeCardRead(T SCardReadSettings::*member, const T& value);
    void _SetCardReadBool(bool SCardReadSettings::*member, bool value, const char* key);
    void _SetCardReadInt(int SCardReadSettings::*member, int value, const char* key);
    void _SetCardReadUInt(unsigned int SCardReadSettings::*member, unsigned int value, const char* key);

    void _WriteBool(const char* key, bool value);
    void _WriteInt(const char* key, int value);
    void _WriteUInt(const char* key, unsigned int value);
    void _WriteInt64(const char* key, int64_t value);
    void _WriteString(const char* key, const std::string& value);
    void _WriteLastCard();

    void _LoadCardRead();

    Glib::RefPtr<Gio::Settings> m_pSettings;

    int m_nMainWndWidth = -1;
    int m_nMainWndHeight = -1;
    bool m_fShowTitleMenu = false;
    bool m_fTransferEnabled = false;
    PortType m_nPortType = PT_UNKNOWN;
    std::string m_sPortName;
    TransferMethod m_nMethod = TM_KEYBOARD;
    long m_nFormatId = 0;
    bool m_fSaveTransferInfo = true;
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

    SCardReadSettings m_CardRead;

    unsigned int m_nTransferCount = 0;
    CardType m_nLastCardType = static_cast<CardType>(0);
    CardUID m_LastCardUid;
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

/// The program's settings, created by the main window.
extern std::unique_ptr<CAppSettings> g_AppSet;
