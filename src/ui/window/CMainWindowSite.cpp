/*
 * Fills a new profile's formats library from the site's formats file named in the settings, when
 * that file exists. The import's chosen format is selected on the formats page, the count is
 * logged, and each skipped row is logged as a warning. On a failed import the error is logged and
 * a warning box is shown, and the preset formats stay.
 */
#include "ui/window/CMainWindow.h"

#include <exception>
#include <filesystem>

#include <glibmm/main.h>

#include "core/CDebugLog.h"
#include "core/i18n.h"
#include "store/FormatsCsv.h"
#include "ui/window/AppGlobals.h"

namespace {

constexpr const char* kMainWindowSiteLog = "CMainWindow";

} // namespace

void CMainWindow::_SeedSiteFormats()
{
    const std::string& site = g_AppSet->GetSiteFormatsFile();
    std::error_code error;
    // The error_code overload keeps exists from throwing; a path whose existence cannot be checked
    // counts as no site file.
    if (site.empty() || !std::filesystem::exists(site, error))
        return;
    try {
        const SImportResult result = ReplaceFormatsCsv(*g_Db, site);
        if (result.choice)
            m_FormatsPage.SelectFormatId(*result.choice);
        // Rows that could not be stored do not stop the import; the rest are kept.
        if (g_Debug.IsLoggable(LOG_INFO))
            g_Debug.LogMsgFmt(LOG_INFO, kMainWindowSiteLog, "new formats library from the site's file \"%s\": %llu formats",
                              site.c_str(), static_cast<unsigned long long>(result.imported));
        // The administrator finds what the file holds wrong in the log of any desk.
        for (const SSkippedRow& row : result.skippedRows)
            if (g_Debug.IsLoggable(LOG_WARNING))
                g_Debug.LogMsgFmt(LOG_WARNING, kMainWindowSiteLog, "\"%s\" line %llu not stored: %s", site.c_str(),
                                  static_cast<unsigned long long>(row.line), row.reason.c_str());
    } catch (const std::exception& e) {
        // The presets stay; the operator learns why the site's formats are missing and whom to ask.
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, kMainWindowSiteLog, "the site's formats: %s", e.what());
        const Glib::ustring text = Glib::ustring::sprintf(
            _("The site's formats \"%s\" could not be read, and the preset formats are used: %s"), site, e.what());
        // Deferred to the main loop's idle time, so the message box opens after this call has
        // returned.
        Glib::signal_idle().connect_once(
            [this, text] { m_Message.Show(*this, text, Gtk::MessageType::WARNING, Gtk::ButtonsType::OK); });
    }
}
