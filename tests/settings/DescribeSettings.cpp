/*
 * Turns every value a CAppSettings object reports into one text: the general getters, each field
 * of the card-read settings, the transfer counter, the last card and the column and journal
 * settings. With this text, tests compare two objects in a single EXPECT_EQ, and a mismatch shows
 * which labelled value differs.
 */
#include <sstream>

#include "SettingsFixture.h"
#include "settings/SettingNames.h"

std::string DescribeSettings(const CAppSettings& s)
{
    // One copy of the card-read settings serves all of their fields below.
    const SCardReadSettings r = s.GetCardReadSettings();
    std::ostringstream o;
    // Labels separate the groups; booleans next to each other print as a run of 0 and 1 digits,
    // and the MIFARE Plus key and the card uid go through their text functions so that they print
    // as hex.
    o << "wnd=" << s.GetMainWndWidth() << "x" << s.GetMainWndHeight() << " titlemenu=" << s.GetShowTitleMenu()
      << " transfer=" << s.GetTransferEnabled() << " port=" << s.GetPortType() << ":" << s.GetPortName()
      << " method=" << s.GetMethod() << " fmt=" << s.GetFormatId() << " save=" << s.GetSaveTransferInfo()
      << " feedback=" << s.GetSoundSuccess() << s.GetSoundFailure() << s.GetNotifyFailure()
      << " repeat=" << s.GetRepeatGuard() << "," << s.GetRepeatGuardSeconds()
      << " ekf=" << s.GetEditKeyFmt() << " filter=" << s.GetFilterEnabled() << s.GetShowFavorites()
      << s.GetShowRegular() << " log=" << s.GetDebugLog() << s.GetLogLevel() << s.GetClearLog()
      << " ip=" << s.get_search_ip() << " conn=" << s.GetTwoStopBits() << "," << s.GetRequestTO() << ","
      << s.GetRequestAttempts() << " kb=" << s.GetKbInitDelay() << "," << s.GetKbPressDelay() << ","
      << s.GetKbReleaseDelay() << " paste=" << s.GetPasteShortcut() << "\nmfc=" << r.mfcEnabled << ","
      << r.mfcSector << "," << r.mfcBlock << ","
      << r.mfcKeyB << "," << r.mfcByMask << "," << r.mfcKey << "," << r.mfcMask << "\nmfp=" << r.mfpEnabled << ","
      << r.mfpSector << "," << r.mfpBlock << "," << r.mfpKeyB << "," << r.mfpByMask << "," << MfPKeyToStr(r.mfpKey)
      << "," << r.mfpMask << "," << r.mfpOpenText << "\nmful=" << r.mfulEnabled << "," << r.mfulPage << ","
      << r.mfulCount << " tmc=" << r.tmcEnabled << "," << r.tmcData << "," << r.tmcBlock << "," << r.tmcCount << ","
      << r.tmcByPassword << "," << r.tmcPassword << "\ncount=" << s.GetTransferCount()
      << " card=" << s.GetLastCardType() << ":" << CardUidToStr(s.GetLastCardUid())
      << " cols=" << s.get_fmt_favorite_visible() << s.get_fmt_n_visible() << s.get_fmt_choice_visible()
      << s.get_fmt_title_visible() << s.get_fmt_lastkey_visible() << s.get_fmt_pattern_visible()
      << s.get_fmt_parameters_visible() << " journal=" << s.GetJournalKeepDays() << "," << s.GetJournalMaxRows()
      << "," << s.GetJournalKeepKeys();
    return o.str();
}
