#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <giomm/simpleactiongroup.h>
#include <glibmm/dispatcher.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include "core/CardTypes.h"
#include "output/CTypingThread.h"
#include "reader/connect/CConnectThread.h"
#include "reader/connect/ReaderStatus.h"
#include "reader/pcsc/CCcidConnection.h"
#include "reader/search/CSearchThread.h"
#include "reader/search/SReader.h"
#include "settings/CAppSettingsObserver.h"
#include "store/CJournalWriter.h"
#include "store/CTransferJournal.h"
#include "transfer/CKeyboardOutput.h"
#include "transfer/CPasteOutput.h"
#include "transfer/CSystemJournal.h"
#include "transfer/CTransfer.h"
#include "transfer/STransferRecord.h"
#include "ui/dialogs/CMessageBox.h"
#include "ui/formats/CFormatsPage.h"
#include "ui/journal/CJournalPage.h"
#include "ui/widgets/CBytesView.h"
#include "ui/window/CClipboardOutput.h"
#include "ui/window/CDesktopClipboard.h"
#include "ui/window/CThemeSound.h"
#include "ui/window/CTransferFeedback.h"

class CSettingsDialog;

/// The program's only top-level window: reader selection, card transfer, the formats page and the
/// transfer journal.
class CMainWindow : public Gtk::Window, public CAppSettingsObserver {
public:
    /// `settingsBackend`: where the settings are kept instead of the desktop's store, for
    /// instance a database of an administrator's; null: the desktop's.
    explicit CMainWindow(const Glib::RefPtr<Gtk::Application>& app, GSettingsBackend* settingsBackend = nullptr);
    ~CMainWindow() override;

    void OnAppSettingsChanged(uint32_t mask) override;
    /// The settings dialog while it is open, else null.
    CSettingsDialog* GetSettingsDialog() const { return m_pSettingsDialog.get(); }

    /// What the "Last transfer" frame shows, field by field.
    struct SLastTransferView {
        Glib::ustring time, counter, key, transferred, where;
    };
    SLastTransferView GetLastTransferView() const;
    /// How the last attempt is marked: a card transferred, a card that failed, or neither (a
    /// reader connecting, or nothing yet); and the advice shown under it.
    enum class EResultMark { None, Success, Failure };
    EResultMark GetResultMark() const { return m_ResultMark; }
    Glib::ustring GetResultHint() const { return m_ResultHint.get_visible() ? m_ResultHint.get_text() : ""; }
    /// What the status line shows.
    const SReaderStatus& GetStatusView() const { return m_Status; }
    /// The first-steps bar's text while it is shown, else empty; whether its button to the
    /// formats is offered.
    Glib::ustring GetFirstStepsText() const;
    bool FirstStepsOffersFormats() const { return m_FirstStepsFormats.get_visible(); }
    int GetCurrentPage() const { return m_Notebook.get_current_page(); }
    /// What the operator does: the first steps' button to the formats, a page tab, the counter's reset.
    void ChooseFormatsFromFirstSteps() { g_signal_emit_by_name(m_FirstStepsFormats.gobj(), "clicked"); }
    void ShowPage(int page) { m_Notebook.set_current_page(page); }
    void ResetCounter() { g_signal_emit_by_name(m_ResetButton.gobj(), "clicked"); }

    /// What the port controls show: the items of the port list, the selected one, and the custom
    /// port's type item and name when they are shown.
    struct SPortView {
        std::vector<Glib::ustring> items;
        guint selected = 0;
        bool customShown = false;
        guint customType = 0;
        std::vector<Glib::ustring> customTypes; ///< the items of the custom port's type control
        Glib::ustring customName;
    };
    SPortView GetPortView() const;
    /// What the operator does with the port controls: pick an item, type a name and press Enter.
    void ChoosePortItem(guint item);
    void EnterCustomName(const Glib::ustring& name);
    void SetTransferEnabled(bool on) { m_EnabledCheck.set_active(on); }
    CFormatsPage& GetFormatsPage() { return m_FormatsPage; }
    CJournalPage& GetJournalPage() { return m_JournalPage; }
    /// What the bar over the pages says of the transfer journal while it is shown, else empty.
    Glib::ustring GetJournalMessage() const;
    /// The window's message box while it is shown, else null.
    Gtk::MessageDialog* GetMessageBox() const { return m_Message.Get(); }

    /// Runs on the thread that calls it (a worker); only wakes the GUI thread.
    void ThreadNotify();

protected:
    // Card transfer.
    void on_notify();
    void on_connect_card_changed();
    /// Shows an attempt, or a reader connection or disconnection, in the "Last transfer" frame,
    /// with what the journal says of the card's earlier transfer.
    void SetLastTransferInfo(const STransferRecord& record, const Glib::ustring& seenBefore = {});
    void UpdateLastTransferView();
    void UpdateCounterLabel();
    void on_button_reset();
    void on_reset_response(int response);

    // The status line and the first steps (CMainWindowStatus.cpp).
    void UpdateStatusLine() { UpdateStatusLine(m_Connect.GetConnectStatus()); }
    /// The status line with the connection's state as the caller read it.
    void UpdateStatusLine(ConnectionStatus connection);
    void UpdateFirstSteps();

    // Reader selection and connection view.
    Glib::ustring GetReaderInfoStr(const SReader& reader) const;
    int FindReaderByPort(PortType type, const Glib::ustring& name) const;
    void UpdateAutoPort();
    void UpdatePortView();
    void SetPort(PortType type, const Glib::ustring& name, ReaderModel model);
    /// Shows the transfer settings in the controls.
    void UpdateCtrlData();
    void on_button_enabled_toggled();
    void on_dropdown_port_selected_changed();
    void on_dropdown_porttype_selected_changed();
    void on_entry_port_changed();
    void on_entry_port_activate();
    void on_dropdown_method_selected_changed();
    void on_search_list_changed();
    void on_connect_connection_changed();

    // The transfer journal (CMainWindowJournal.cpp).
    /// Records a finished attempt; returns what "Key:" says of the card's earlier transfer.
    Glib::ustring JournalAttempt(const STransferRecord& record);
    void on_journal_changed(unsigned int bits);
    /// "Type it again" of a journal row.
    void ResendFromJournal(const SJournalEntry& entry);

    // Actions and shut-down.
    void on_action_quit();
    void on_action_help();
    void on_action_about();
    void on_action_settings();
    void on_settings_dialog_hide();
    void on_form_destroy();

private:
    /// How often a flood of cards may write the counter and the last card to the settings.
    static constexpr std::chrono::milliseconds kStateWriteDelay{250};
    /// How long closing waits for the connection thread before the process ends without it.
    static constexpr std::chrono::milliseconds kConnectStopLimit{800};
    /// How long a key typed again from the journal waits for the focus to leave this window.
    static constexpr std::chrono::milliseconds kResendFocusDelay{500};

    void _BuildTitleOrMenuBar(Gtk::Box& content);
    void _BuildTransferPage();
    void _BuildStatusLine();
    void _BuildFirstSteps();
    void _BuildFormatsPage();
    void _BuildJournal();
    void _ApplyJournalSettings();
    /// A new profile's library: the site's formats instead of the presets, when the site has a file.
    void _SeedSiteFormats();
    /// Marks the Transfer page's controls whose settings an administrator has locked.
    void _ShowLockedControls();
    /// The connected reader as the journals name it.
    SJournalReader _JournalReader() const;
    void _BuildActions();
    /// The readers' search, the connection and the typing, once the first frame is drawn.
    void _StartThreads();
    /// Makes the port the custom controls show the selected one and hands it to the connection.
    void _ApplyCustomPort();
    void _ApplyLogSettings();
    void _ApplyKeyboardDelays();

    Glib::RefPtr<Gtk::Application> m_app;
    Glib::Dispatcher m_Dispatcher;
    // Before the threads that use it, so that it outlives them.
    CCcidConnection m_Ccid;
    CSearchThread m_Search;
    CConnectThread m_Connect;
    CTypingThread m_Typer;
    CKeyboardOutput m_Keyboard{m_Typer};
    CDesktopClipboard m_DesktopClipboard{*this};
    CClipboardOutput m_Clipboard{m_DesktopClipboard};
    CPasteOutput m_Paste{m_Clipboard, m_Keyboard};
    std::unique_ptr<CTransfer> m_pTransfer;
    CThemeSound m_Sound;
    CTransferFeedback m_Feedback{*m_app, m_Sound};
    // Written on a thread of its own; the window reads through a connection of its own, which
    // the journal page uses and which outlives it.
    CJournalWriter m_JournalWriter;
    CTransferJournal m_Journal;
    std::string m_sJournalPath;
    // Administrators collect the desks' transfers and reader events from the system journal.
    CSystemJournal m_SystemJournal;
    bool m_bReaderToldConnected = false; ///< the system journal was told of this connection
    sigc::connection m_ResendDelay;

    // Port selection; see UpdateAutoPort.
    PortType m_nSelPortType = PT_UNKNOWN;
    Glib::ustring m_sSelPortName;
    PortType m_nAutoPortType = PT_UNKNOWN;
    Glib::ustring m_sAutoPortName;
    std::vector<SReader> m_Readers;
    int m_nUpdateGuard = 0;
    bool m_fDestroyed = false;
    /// The last disconnection recorded: a failed attempt repeated every few seconds is shown once.
    Glib::ustring m_sLastDisconnect;
    /// Whether the connection's port has been connected since it was chosen: a port that never
    /// was is reported as not opening, not as disconnected.
    bool m_bEverConnected = false;
    unsigned long m_nConnectsShown = 0;
    SReaderStatus m_Status;
    EResultMark m_ResultMark = EResultMark::None;

    // The last attempt, as the "Last transfer" frame shows it.
    STransferRecord m_LastTransfer;
    Glib::ustring m_sSeenBefore;

    Glib::RefPtr<Gio::SimpleActionGroup> m_Actions;
    Gtk::Box m_Content{Gtk::Orientation::VERTICAL};
    Gtk::Notebook m_Notebook;
    Gtk::Grid m_TransferGrid;
    Gtk::CheckButton m_EnabledCheck;
    Gtk::Box m_StatusBox{Gtk::Orientation::HORIZONTAL};
    Gtk::Spinner m_StatusSpinner;
    Gtk::Image m_StatusIcon;
    Gtk::Box m_StatusTexts{Gtk::Orientation::VERTICAL};
    Gtk::Label m_StatusLabel, m_StatusHint;
    Gtk::InfoBar m_FirstSteps;
    Gtk::Label m_FirstStepsLabel;
    Gtk::Button m_FirstStepsFormats;
    Gtk::Box m_PortBox{Gtk::Orientation::HORIZONTAL};
    Glib::RefPtr<Gtk::StringList> m_PortList;
    Gtk::DropDown m_PortDropDown;
    Glib::RefPtr<Gtk::StringList> m_PortTypeList;
    Gtk::DropDown m_PortTypeDropDown;
    Gtk::Entry m_PortEntry;
    Gtk::Label m_MethodLabel;
    Gtk::DropDown m_MethodDropDown;
    Gtk::Frame m_LastTransferFrame;
    Gtk::Grid m_LastTransferGrid;
    Gtk::Entry m_TimeEntry, m_CounterEntry, m_KeyEntry, m_TransferredEntry, m_WhereEntry;
    Gtk::Button m_ResetButton;
    Gtk::Label m_ResultHint;
    CBytesView m_BytesView;
    CFormatsPage m_FormatsPage{*this};
    Gtk::InfoBar m_JournalBar;
    Gtk::Label m_JournalBarLabel;
    CJournalPage m_JournalPage{*this};
    std::unique_ptr<Gtk::AboutDialog> m_pAboutDialog;
    CMessageBox m_Message;
    std::shared_ptr<CSettingsDialog> m_pSettingsDialog;
};
