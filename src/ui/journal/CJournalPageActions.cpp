/*
 * The journal page's row actions and its CSV export: copying a row's key, handing the row to the
 * resend handler, and writing the rows the current filter selects to a file the operator names.
 * Export runs in two steps. _ShowFileChooser keeps the chooser in m_pFileChooser until it answers.
 * on_export_response then releases it and passes the chosen path to ExportTo, which reports
 * success or failure in the page's message box.
 */
#include "ui/journal/CJournalPage.h"

#include <stdexcept>

#include <gdkmm/clipboard.h>
#include <giomm/file.h>
#include <gtkmm/filefilter.h>

#include "core/i18n.h"
#include "store/CTransferJournal.h"
#include "store/JournalCsv.h"
#include "transfer/JournalEntry.h"

void CJournalPage::_CopyKey()
{
    const auto row = _Selected();
    // A row without a key text leaves the clipboard as it was.
    if (!row || row->Entry().keyText.empty())
        return;
    // The text a paste gives, whichever method the key went out with.
    get_clipboard()->set_text(JournalClipboardKey(row->Entry()));
}

void CJournalPage::_TypeAgain()
{
    const auto row = _Selected();
    // Until SetOnResend has given a handler, the action does nothing.
    if (row && !row->Entry().keyText.empty() && m_OnResend)
        m_OnResend(row->Entry());
}

void CJournalPage::_ShowFileChooser()
{
    // A new chooser for each export; assigning it drops the reference to any earlier one.
    m_pFileChooser = Gtk::FileChooserNative::create(_("Enter the name of the CSV file"), m_Window,
                                                    Gtk::FileChooser::Action::SAVE, _("OK"), _("Cancel"));
    m_pFileChooser->set_modal(true);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(_("CSV files"));
    filter->add_pattern("*.csv");
    m_pFileChooser->add_filter(filter);
    m_pFileChooser->set_current_name("journal.csv");
    m_pFileChooser->signal_response().connect(sigc::mem_fun(*this, &CJournalPage::on_export_response));
    m_pFileChooser->show();
}

void CJournalPage::on_export_response(int response)
{
    // The emission holds its own reference; the chooser goes when this handler returns.
    const auto chooser = std::move(m_pFileChooser);
    // Cancel, closing the dialog, or a response after the chooser was already taken all end here,
    // and nothing is written.
    if (response != Gtk::ResponseType::ACCEPT || !chooser)
        return;
    if (const auto file = chooser->get_file())
        ExportTo(file->get_path());
}

bool CJournalPage::ExportTo(const std::string& path)
{
    try {
        // Thrown rather than returned, so that a journal that could not be opened gets the same
        // error box as a failed write.
        if (m_pJournal == nullptr)
            throw std::runtime_error(_("The transfer journal cannot be read."));
        const SJournalFilter& filter = m_pModel->GetFilter();
        const std::string written = ExportJournalCsv(*m_pJournal, filter, path);
        // The name the chooser gave may have had ".csv" added: the operator is told where to look.
        m_Message.Show(m_Window,
                       Glib::ustring::sprintf(_("Transfers exported to \"%s\": %s."), written,
                                              std::to_string(m_pJournal->Count(filter))),
                       Gtk::MessageType::INFO, Gtk::ButtonsType::OK);
        return true;
    } catch (const std::exception& e) {
        const std::string reason = e.what();
        // A reason that already names the file is shown as it is, so the path is not said twice.
        // Otherwise a reason such as "No space left on device" is wrapped in the sentence naming
        // the path.
        const Glib::ustring text =
            reason.find(path) != std::string::npos
                ? Glib::ustring(reason)
                : Glib::ustring::sprintf(_("The transfers could not be exported to \"%s\": %s"), path, reason);
        m_Message.Show(m_Window, text, Gtk::MessageType::ERROR, Gtk::ButtonsType::OK);
        return false;
    }
}
