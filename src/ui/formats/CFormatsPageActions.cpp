/*
 * Carries out the formats page's actions: the format and key dialogs, deleting after a
 * confirmation, restoring presets, and CSV import and export through a native file chooser. The
 * dialogs live in unique_ptr members beside their hide connections; on hide they are released and
 * deleted later on idle. An import runs as a CFormatsImport, polled every 50 ms by a timeout that
 * drives a progress dialog and, at the end, reloads the database and shows a summary or an error.
 * Failures reach the operator as message boxes, through MessageDialog or _ShowFileError.
 */
#include "ui/formats/CFormatsPage.h"

#include <glibmm/main.h>
#include <gtkmm/filefilter.h>

#include "core/i18n.h"
#include "store/CFormatsImport.h"
#include "store/FormatsCsv.h"
#include "store/PresetRestore.h"
#include "ui/formats/FormatsMessages.h"
#include "ui/window/AppGlobals.h"

namespace {

// A dialog is destroyed once its own hide signal has returned.
template <class T>
void _ReleaseLater(std::unique_ptr<T>& dialog, sigc::connection& hide)
{
    // The hide signal is still emitting, so the dialog cannot be deleted here. Ownership moves to
    // an idle callback that deletes it once the emission is over, and the member is left null for
    // the next dialog.
    hide.disconnect();
    T* released = dialog.release();
    Glib::signal_idle().connect_once([released] { delete released; });
}

} // namespace

void CFormatsPage::MessageDialog(const Glib::ustring& text, Gtk::MessageType type, Gtk::ButtonsType buttons,
                                 const CMessageBox::SlotResponse& slot)
{
    m_Message.Show(m_Window, text, type, buttons, slot);
}

void CFormatsPage::ShowFormatDialog(bool add)
{
    // A double click or a key reaches here without the dimmed actions.
    if (g_AppSet->GetFormatsReadOnly())
        return;
    // A second request brings the open dialog to the front instead of opening another.
    if (m_pFormatDialog) {
        m_pFormatDialog->present();
        return;
    }
    // Editing needs a marked format; a negative result from FindSelectedFormat(0) is taken as
    // none.
    if (!add && g_Db->FindSelectedFormat(0) < 0)
        return;
    m_pFormatDialog = std::make_unique<CFormatDialog>(m_Window, add);
    m_FormatDialogHide =
        m_pFormatDialog->signal_hide().connect(sigc::mem_fun(*this, &CFormatsPage::on_format_dialog_hide));
    m_pFormatDialog->present();
}

void CFormatsPage::on_format_dialog_hide()
{
    // Whatever the dialog stored is in the database already, and the list follows its model.
    _ReleaseLater(m_pFormatDialog, m_FormatDialogHide);
}

void CFormatsPage::DoDeleteFormats(bool confirm)
{
    if (g_AppSet->GetFormatsReadOnly())
        return;
    const auto selection = m_pSelection->get_selection();
    // With nothing selected there is nothing to confirm or delete, and no box appears.
    if (selection->get_size() == 0)
        return;
    if (confirm) {
        // Named, so that a stray Delete key in the wrong row is seen before anything is lost.
        std::vector<std::string> titles;
        // Titles are gathered in the order of the sorted, filtered list, so only selected rows
        // that are visible get named.
        for (guint i = 0; i < m_pSelection->get_n_items(); ++i) {
            if (!m_pSelection->is_selected(i))
                continue;
            if (const auto format = std::dynamic_pointer_cast<CFmt>(m_pSelection->get_object(i)))
                titles.push_back(format->GetTitle());
        }
        // On OK, the response handler calls back with confirm false, which skips this branch and
        // deletes.
        m_Message.Ask(m_Window, DeleteQuestionText(titles), _("Delete"),
                      sigc::mem_fun(*this, &CFormatsPage::on_confirm_delete_formats_dialog_response));
        return;
    }
    // The marks are taken from the selection as it is when the operator confirms.
    SaveFormatSel();
    try {
        g_Db->DeleteSelFormats();
        // Observers are told only after a successful delete; a throw skips the notification and
        // shows the reason.
        g_Db->NotifyObservers();
    } catch (const std::exception& e) {
        MessageDialog(Glib::ustring::sprintf(_("The formats could not be deleted: %s"), e.what()),
                      Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
    }
}

void CFormatsPage::on_confirm_delete_formats_dialog_response(int response)
{
    if (response == Gtk::ResponseType::OK)
        DoDeleteFormats(false);
}

void CFormatsPage::on_menu_entrykey_popup_generic()
{
    if (m_pKeyDialog) {
        m_pKeyDialog->present();
        return;
    }
    m_pKeyDialog = std::make_unique<CKeyDialog>(m_Window, g_AppSet->GetLastCardType(), g_AppSet->GetLastCardUid());
    m_KeyDialogHide = m_pKeyDialog->signal_hide().connect(sigc::mem_fun(*this, &CFormatsPage::on_key_dialog_hide));
    m_pKeyDialog->present();
}

void CFormatsPage::on_key_dialog_hide()
{
    // Guards against a hide arriving after the dialog has already been released.
    if (!m_pKeyDialog)
        return;
    // Read before _ReleaseLater, which leaves m_pKeyDialog null.
    const bool accepted = m_pKeyDialog->Accepted();
    const CardType type = m_pKeyDialog->GetCardType();
    const CardUID key = m_pKeyDialog->GetKey();
    _ReleaseLater(m_pKeyDialog, m_KeyDialogHide);
    if (!accepted)
        return;
    // The window's settings observer then makes every format compute its last key again.
    g_AppSet->SetLastCard(type, key);
    g_AppSet->NotifyObservers();
}

void CFormatsPage::on_menu_importpresets_popup_generic()
{
    // The titles of stored presets that a restore would overwrite. With none, the restore runs
    // without asking.
    const std::vector<std::string> changed = PresetsToOverwrite(*g_Db);
    if (changed.empty()) {
        _RestorePresets();
        return;
    }
    m_Message.Ask(m_Window, OverwriteQuestionText(changed), _("Overwrite"), [this](int response) {
        if (response == Gtk::ResponseType::OK)
            _RestorePresets();
    });
}

void CFormatsPage::_RestorePresets()
{
    try {
        RestorePresets(*g_Db);
    } catch (const std::exception& e) {
        MessageDialog(Glib::ustring::sprintf(_("The preset formats could not be imported: %s"), e.what()),
                      Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
    }
}

void CFormatsPage::on_menu_importcsv_popup_generic()
{
    _ShowFileChooser(false);
}

void CFormatsPage::on_menu_exportcsv_popup_generic()
{
    _ShowFileChooser(true);
}

void CFormatsPage::_ShowFileChooser(bool save)
{
    // gtkmm 4.8 has no Gtk::FileDialog; the native chooser uses the desktop's portal when there is one.
    m_pFileChooser = Gtk::FileChooserNative::create(
        _("Enter the name of the CSV file"), m_Window,
        save ? Gtk::FileChooser::Action::SAVE : Gtk::FileChooser::Action::OPEN, _("OK"), _("Cancel"));
    // The file chooser is modal to the window.
    m_pFileChooser->set_modal(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(_("CSV files"));
    filter->add_pattern("*.csv");
    m_pFileChooser->add_filter(filter);
    // Export proposes "formats.csv"; import opens with no name.
    if (save)
        m_pFileChooser->set_current_name("formats.csv");
    m_pFileChooser->signal_response().connect(
        sigc::mem_fun(*this, save ? &CFormatsPage::on_exportcsv_dialog_response
                                  : &CFormatsPage::on_importcsv_dialog_response));
    m_pFileChooser->show();
}

void CFormatsPage::on_importcsv_dialog_response(int response)
{
    // The emission holds its own reference; the chooser goes when this handler returns.
    const auto chooser = std::move(m_pFileChooser);
    // Moving the chooser out empties m_pFileChooser, so a new chooser can be made. A response with
    // no chooser or other than ACCEPT ends here.
    if (response != Gtk::ResponseType::ACCEPT || !chooser)
        return;
    if (const auto file = chooser->get_file())
        ImportFormatsFrom(file->get_path());
}

void CFormatsPage::on_exportcsv_dialog_response(int response)
{
    const auto chooser = std::move(m_pFileChooser);
    if (response != Gtk::ResponseType::ACCEPT || !chooser)
        return;
    if (const auto file = chooser->get_file())
        ExportFormatsTo(file->get_path());
}

bool CFormatsPage::ImportFormatsFrom(const std::string& path)
{
    // Only one import at a time, and none while the formats are read-only. These refusals return
    // false without a message.
    if (m_pImport || g_AppSet->GetFormatsReadOnly())
        return false;
    try {
        // A closed database is refused before the file is read.
        g_Db->GetDatabase();
        // The import is given the database's file name and the CSV path, not the open connection.
        m_pImport = std::make_unique<CFormatsImport>(g_Db->GetFileName(), path);
    } catch (const std::exception& e) {
        _ShowFileError(path, e, true);
        return false;
    }
    m_sImportPath = path;
    m_pImportDialog = std::make_unique<CProgressDialog>(m_Window, _("Importing formats"),
                                                        Glib::ustring::sprintf(_("Importing \"%s\"..."), path));
    // Cancel only asks the running import to stop; the poll still collects its result.
    m_pImportDialog->signal_cancel().connect([this] {
        if (m_pImport)
            m_pImport->Cancel();
    });
    m_pImportDialog->present();
    // Polled every 50 ms. The timeout ends when _PollImport returns false.
    m_ImportPoll = Glib::signal_timeout().connect([this] { return _PollImport(); }, 50);
    return true;
}

bool CFormatsPage::_PollImport()
{
    if (!m_pImport->Done()) {
        m_pImportDialog->SetFraction(m_pImport->Fraction());
        return true;
    }
    // Moving the import out nulls m_pImport, so IsImporting turns false and a late cancel click
    // finds nothing.
    const std::unique_ptr<CFormatsImport> import = std::move(m_pImport);
    m_pImportDialog.reset();
    try {
        const SImportResult result = import->Result();
        if (result.changed) {
            // One read of the table for the whole file: the list takes it in a single change.
            g_Db->Reload();
        }
        // A choice the result carries is applied whether or not the import was cancelled.
        if (result.choice)
            SelectFormatId(*result.choice);
        // A cancelled import shows no summary. Any skipped row turns the summary into a warning,
        // e.g. 3 skipped gives WARNING and 0 gives INFO.
        if (!result.cancelled)
            MessageDialog(ImportSummaryText(result),
                          result.skipped == 0 ? Gtk::MessageType::INFO : Gtk::MessageType::WARNING,
                          Gtk::ButtonsType::OK);
    } catch (const SQLite::Exception& e) {
        // After a database error the list is reloaded from the table. RethrowStoreError then turns
        // the error into the exception whose text is shown.
        g_Db->Reload();
        try {
            g_Db->RethrowStoreError(e);
        } catch (const std::exception& named) {
            _ShowFileError(m_sImportPath, named, true);
        }
    } catch (const std::exception& e) {
        _ShowFileError(m_sImportPath, e, true);
    }
    return false;
}

bool CFormatsPage::ExportFormatsTo(const std::string& path)
{
    try {
        // The chosen format's id and the last card uid are passed along to the export.
        const std::string written = ExportFormatsCsv(*g_Db, path, GetSelectedFormatId(), g_AppSet->GetLastCardUid());
        // The name the chooser gave may have had ".csv" added: the operator is told where to look.
        MessageDialog(Glib::ustring::sprintf(_("Formats exported to \"%s\": %s."), written,
                                             std::to_string(g_Db->GetFormatCount())),
                      Gtk::MessageType::INFO, Gtk::ButtonsType::OK);
        return true;
    } catch (const std::exception& e) {
        _ShowFileError(path, e, false);
        return false;
    }
}

void CFormatsPage::_ShowFileError(const std::string& path, const std::exception& e, bool import)
{
    const std::string reason = e.what();
    Glib::ustring text = reason;
    // When the reason already contains the path, it is shown alone so the file is not named twice.
    // For example, a reason mentioning "x.csv" for path "x.csv" is used as it stands.
    if (reason.find(path) == std::string::npos)
        text = Glib::ustring::sprintf(import ? _("The formats of \"%s\" could not be imported: %s")
                                             : _("The formats could not be exported to \"%s\": %s"),
                                      path, reason);
    MessageDialog(text, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
}
