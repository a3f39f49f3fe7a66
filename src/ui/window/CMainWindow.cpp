#include "ui/window/CMainWindow.h"

#include <cstdlib>
#include <iostream>

#include <giomm/file.h>
#include <giomm/menu.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/builder.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenubar.h>
#include <gtkmm/searchentry.h>

#include "core/CDebugLog.h"
#include "core/Convert.h"
#include "core/Folders.h"
#include "core/Manual.h"
#include "core/i18n.h"
#include "ui/dialogs/CSettingsDialog.h"
#include "ui/window/AppGlobals.h"

namespace {

// Builder menus come from the compiled-in resources; a broken one must not keep the window from opening.
Glib::RefPtr<Gio::Menu> _LoadMenu(const char* resource, const char* id)
{
    Glib::RefPtr<Gtk::Builder> builder;
    try {
        builder = Gtk::Builder::create_from_resource(resource);
    } catch (const Glib::Error& e) {
        std::cerr << "Building menus failed: " << e.what() << std::endl;
        return {};
    }
    auto menu = std::dynamic_pointer_cast<Gio::Menu>(builder->get_object(id));
    if (!menu)
        g_warning("GMenu not found");
    return menu;
}

void _AddField(Gtk::Grid& grid, const char* label, Gtk::Widget& widget, int row, int column, int width)
{
    auto* caption = Gtk::make_managed<Gtk::Label>(_(label));
    caption->set_halign(Gtk::Align::END);
    grid.attach(*caption, column, row);
    grid.attach(widget, column + 1, row, width, 1);
}

} // namespace

CMainWindow::CMainWindow(const Glib::RefPtr<Gtk::Application>& app, GSettingsBackend* settingsBackend) : m_app(app)
{
    set_title(_("Key Slate"));
    set_default_size(700, 250);
    Gtk::Window::set_default_icon_name(kAppId);

    g_Db = std::make_unique<CAppDatabase>();
    g_AppSet = settingsBackend ? std::make_unique<CAppSettings>(settingsBackend) : std::make_unique<CAppSettings>();
    const auto dataFolder = get_user_data_dir() / kDataFolderName;
    g_Db->SetFileName((dataFolder / kDatabaseFileName).string());
    g_AppSet->SetFileName((dataFolder / kSettingsFileName).string());
    g_AppSet->Load();
    g_AppSet->SetStateWriteDelay(kStateWriteDelay);
    m_pTransfer = std::make_unique<CTransfer>(*g_Db, *g_AppSet);
    m_pTransfer->SetOutput(TM_KEYBOARD, &m_Keyboard);
    m_pTransfer->SetOutput(TM_CLIPBOARD, &m_Clipboard);
    m_pTransfer->SetOutput(TM_PASTE, &m_Paste);
    m_pTransfer->SetOnFinished([this](const STransferRecord& record) {
        SetLastTransferInfo(record, JournalAttempt(record));
        m_Feedback.Finished(record, *g_AppSet, is_active());
        const TransferMethod method = g_AppSet->GetMethod();
        // A card refused as a repeat was transferred a moment ago: the clipboard holds its own key.
        if (m_ResultMark == EResultMark::Failure && !record.repeated && (method == TM_CLIPBOARD || method == TM_PASTE))
            m_DesktopClipboard.Withdraw();
    });

    m_Content.set_margin(5);
    _BuildTitleOrMenuBar(m_Content);
    m_Notebook.set_margin(10);
    m_Notebook.set_expand(true);
    _BuildTransferPage();
    _BuildFormatsPage();
    _BuildJournal();
    m_Content.append(m_Notebook);
    set_child(m_Content);
    _BuildActions();

    m_Dispatcher.connect(sigc::mem_fun(*this, &CMainWindow::on_notify));
    // The window shows the failure itself once the operator comes back to it.
    property_is_active().signal_changed().connect([this] {
        if (is_active())
            m_Feedback.Withdraw();
    });
    g_AppSet->AddObserver(this);

    if (g_AppSet->GetMainWndWidth() != -1 || g_AppSet->GetMainWndHeight() != -1)
        set_default_size(g_AppSet->GetMainWndWidth(), g_AppSet->GetMainWndHeight());

    if (g_AppSet->GetClearLog() && std::filesystem::exists(g_Debug.GetFileName()))
        g_Debug.Clear();
    _ApplyLogSettings();

    m_nSelPortType = g_AppSet->GetPortType();
    m_sSelPortName = g_AppSet->GetPortName();
    _ApplyKeyboardDelays();
    UpdateCtrlData();
    if (const auto kept = m_pTransfer->KeptLastTransfer())
        SetLastTransferInfo(*kept);

    std::error_code noFile;
    const bool newLibrary = !std::filesystem::exists(g_Db->GetFileName(), noFile);
    try {
        g_Db->Open();
    } catch (const std::exception& e) {
        // No destructor runs for a window whose constructor throws: nothing may keep pointing at it.
        g_AppSet->RemoveObserver(this);
        // The operator must learn which file is refused, and why, to put it right.
        throw std::runtime_error(Glib::ustring::sprintf(_("The formats database \"%s\" cannot be opened: %s"),
                                                        g_Db->GetFileName(), e.what()));
    }
    if (newLibrary)
        _SeedSiteFormats();

    // Only a window built whole has threads to stop and a state worth saving; connected earlier,
    // the handler would run on the half-destroyed members of a window whose constructor threw.
    signal_destroy().connect(sigc::mem_fun(*this, &CMainWindow::on_form_destroy));

    m_Search.SetSearchIP(g_AppSet->get_search_ip());
    m_Search.SetAutoPollPort(m_sSelPortName.empty());
    m_Search.SetCcidMonitor(&m_Ccid);
    m_Connect.SetCcidMonitor(&m_Ccid);
    m_Search.SetOnNotify([this] { ThreadNotify(); });
    m_Connect.SetOnNotify([this] { ThreadNotify(); });
    m_Typer.SetOnNotify([this] { ThreadNotify(); });
    m_Connect.SetConnectOptions(g_AppSet->GetTwoStopBits(), g_AppSet->GetRequestTO(), g_AppSet->GetRequestAttempts());
    m_Connect.SetCardReadSettings(g_AppSet->GetCardReadSettings());
    // The threads' first work (udev, PC/SC, the ports) would take the processor from the first
    // frame; a low-priority idle runs once it is drawn, or at once for a window not shown.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &CMainWindow::_StartThreads), Glib::PRIORITY_LOW);
}

void CMainWindow::_StartThreads()
{
    m_Search.Start();
    m_Connect.Start();
    m_Typer.Start();
    m_JournalWriter.Start(m_sJournalPath);
}

CMainWindow::~CMainWindow()
{
    if (g_AppSet)
        g_AppSet->RemoveObserver(this);
    // It holds the database and the settings, which go next.
    m_pTransfer.reset();
    g_Db.reset();
    m_Connect.Stop();
    m_Search.Stop();
    g_AppSet.reset();
    m_Typer.Stop();
}

void CMainWindow::_BuildTitleOrMenuBar(Gtk::Box& content)
{
    if (g_AppSet->GetShowTitleMenu()) {
        auto* header = Gtk::make_managed<Gtk::HeaderBar>();
        auto* button = Gtk::make_managed<Gtk::MenuButton>();
        button->set_icon_name("open-menu-symbolic");
        if (auto menu = _LoadMenu("/mainmenu/mainmenu.ui", "mainmenu"))
            button->set_menu_model(menu);
        header->pack_end(*button);
        set_titlebar(*header);
        return;
    }
    if (auto menu = _LoadMenu("/menubar/menubar.ui", "menubar"))
        content.append(*Gtk::make_managed<Gtk::PopoverMenuBar>(menu));
}

void CMainWindow::_BuildTransferPage()
{
    m_TransferGrid.set_row_spacing(5);
    m_TransferGrid.set_column_spacing(5);
    m_TransferGrid.set_margin(5);
    m_TransferGrid.set_expand(true);

    _BuildFirstSteps();
    m_TransferGrid.attach(m_FirstSteps, 0, 0, 2, 1);

    m_EnabledCheck.set_label(_("Enabled"));
    // Named after their settings, as the settings dialog's controls are.
    m_EnabledCheck.set_name("transfer-enabled");
    m_EnabledCheck.signal_toggled().connect(sigc::mem_fun(*this, &CMainWindow::on_button_enabled_toggled));
    m_TransferGrid.attach(m_EnabledCheck, 0, 1);

    m_PortList = Gtk::StringList::create({});
    m_PortDropDown.set_model(m_PortList);
    m_PortDropDown.set_name("port");
    m_PortTypeDropDown.set_name("port-type");
    m_PortEntry.set_name("port-name");
    m_PortDropDown.set_hexpand(true);
    m_PortDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CMainWindow::on_dropdown_port_selected_changed));
    // Client and proxy lines are not offered: the converter connects out from them, and there
    // is nothing for KeySlate to open.
    m_PortTypeList = Gtk::StringList::create({_("USB"), _("Server"), _("CCID")});
    m_PortTypeDropDown.set_model(m_PortTypeList);
    m_PortTypeDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CMainWindow::on_dropdown_porttype_selected_changed));
    m_PortEntry.signal_changed().connect(sigc::mem_fun(*this, &CMainWindow::on_entry_port_changed));
    // A typed port is taken when it is complete: Enter, or the focus leaving the entry.
    m_PortEntry.signal_activate().connect(sigc::mem_fun(*this, &CMainWindow::on_entry_port_activate));
    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect(sigc::mem_fun(*this, &CMainWindow::on_entry_port_activate));
    m_PortEntry.add_controller(focus);
    m_PortTypeDropDown.set_visible(false);
    m_PortEntry.set_visible(false);
    m_PortBox.set_spacing(5);
    m_PortBox.append(m_PortDropDown);
    m_PortBox.append(m_PortTypeDropDown);
    m_PortBox.append(m_PortEntry);
    m_TransferGrid.attach(m_PortBox, 1, 1);

    m_MethodLabel.set_text(_("Method:"));
    m_MethodLabel.set_halign(Gtk::Align::END);
    m_TransferGrid.attach(m_MethodLabel, 0, 2);
    m_MethodDropDown.set_model(
        Gtk::StringList::create({_("Typing on a keyboard"), _("Copy to Clipboard"), _("Paste from Clipboard")}));
    m_MethodDropDown.set_hexpand(true);
    m_MethodDropDown.set_name("method");
    m_MethodDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CMainWindow::on_dropdown_method_selected_changed));
    m_TransferGrid.attach(m_MethodDropDown, 1, 2);

    _BuildStatusLine();
    m_TransferGrid.attach(m_StatusBox, 0, 3, 2, 1);

    m_LastTransferFrame.set_label(_("Last transfer"));
    m_LastTransferFrame.set_margin(10);
    m_LastTransferFrame.set_vexpand(false);
    m_LastTransferGrid.set_row_spacing(5);
    m_LastTransferGrid.set_column_spacing(5);
    m_LastTransferGrid.set_margin(5);
    for (Gtk::Entry* entry : {&m_TimeEntry, &m_CounterEntry, &m_KeyEntry, &m_TransferredEntry, &m_WhereEntry}) {
        entry->set_editable(false);
        entry->set_hexpand(true);
    }
    _AddField(m_LastTransferGrid, N_("Time:"), m_TimeEntry, 0, 0, 1);
    _AddField(m_LastTransferGrid, N_("Counter:"), m_CounterEntry, 0, 2, 1);
    m_ResetButton.set_label(_("Reset"));
    m_ResetButton.set_tooltip_text(_("Set the counter back to 0"));
    m_ResetButton.signal_clicked().connect(sigc::mem_fun(*this, &CMainWindow::on_button_reset));
    m_LastTransferGrid.attach(m_ResetButton, 4, 0);
    _AddField(m_LastTransferGrid, N_("Key:"), m_KeyEntry, 1, 0, 4);
    m_BytesView.set_size_request(360, 50);
    _AddField(m_LastTransferGrid, N_("Bytes:"), m_BytesView, 2, 0, 4);
    _AddField(m_LastTransferGrid, N_("Transferred:"), m_TransferredEntry, 3, 0, 4);
    _AddField(m_LastTransferGrid, N_("Where:"), m_WhereEntry, 4, 0, 4);
    m_ResultHint.set_wrap(true);
    m_ResultHint.set_xalign(0);
    m_ResultHint.set_selectable(true);
    m_ResultHint.set_focusable(false);
    m_ResultHint.set_visible(false);
    m_LastTransferGrid.attach(m_ResultHint, 1, 5, 4, 1);
    m_LastTransferFrame.set_child(m_LastTransferGrid);
    m_TransferGrid.attach(m_LastTransferFrame, 0, 4, 2, 1);

    m_Notebook.append_page(m_TransferGrid, _("Transfer"));
    // A format chosen on the formats page is seen on coming back.
    m_Notebook.signal_switch_page().connect([this](Gtk::Widget*, guint) { UpdateFirstSteps(); });
}

void CMainWindow::_BuildFormatsPage()
{
    m_FormatsPage.Build(m_app);
    m_Notebook.append_page(m_FormatsPage, _("Formats"));
}

void CMainWindow::_BuildActions()
{
    m_Actions = Gio::SimpleActionGroup::create();
    m_Actions->add_action("quit", sigc::mem_fun(*this, &CMainWindow::on_action_quit));
    m_Actions->add_action("settings", sigc::mem_fun(*this, &CMainWindow::on_action_settings));
    m_Actions->add_action("help", sigc::mem_fun(*this, &CMainWindow::on_action_help));
    m_Actions->add_action("about", sigc::mem_fun(*this, &CMainWindow::on_action_about));
    insert_action_group("main", m_Actions);
    m_app->set_accel_for_action("main.quit", "<Primary>q");
    m_app->set_accel_for_action("main.settings", "<Primary>comma");
    m_app->set_accel_for_action("main.help", "F1");
}

void CMainWindow::_ApplyLogSettings()
{
    g_Debug.SetLogLevel(g_AppSet->GetDebugLog() ? g_AppSet->GetLogLevel() : LOG_OFF);
}

void CMainWindow::_ApplyKeyboardDelays()
{
    m_Typer.SetDelays(g_AppSet->GetKbInitDelay(), g_AppSet->GetKbPressDelay(), g_AppSet->GetKbReleaseDelay());
}

void CMainWindow::OnAppSettingsChanged(uint32_t mask)
{
    if (mask & CAppSettings::kChangeLog)
        _ApplyLogSettings();
    if (mask & CAppSettings::kChangeSearchIp)
        m_Search.SetSearchIP(g_AppSet->get_search_ip());
    if (mask & CAppSettings::kChangeConnectOptions)
        m_Connect.SetConnectOptions(g_AppSet->GetTwoStopBits(), g_AppSet->GetRequestTO(),
                                    g_AppSet->GetRequestAttempts());
    if (mask & CAppSettings::kChangeCardRead)
        m_Connect.SetCardReadSettings(g_AppSet->GetCardReadSettings());
    if ((mask & CAppSettings::kChangeLastCard) && g_Db && g_Db->IsOpened())
        g_Db->UpdateFormatLastKeys(true);
    if (mask & CAppSettings::kChangeKbDelays)
        _ApplyKeyboardDelays();
    // Changed by another program: the transfer switch, the method and the counter shown again.
    if (mask & CAppSettings::kChangeOutside)
        UpdateCtrlData();
    if (mask & CAppSettings::kChangeFilter)
        m_FormatsPage.OnFilterSettingsChanged();
    if (mask & CAppSettings::kChangeJournal)
        _ApplyJournalSettings();
    if (mask & CAppSettings::kChangeLocks)
        _ShowLockedControls();
}

void CMainWindow::on_action_quit()
{
    set_visible(false);
}

void CMainWindow::on_action_help()
{
    SManualPlaces places;
    // Started from its build tree (scripts/run.sh), the program opens the manual of that tree,
    // built when the tools to build it were present, else its source text, not an older one a
    // package installed. An installed program never looks into a build tree.
    std::error_code error;
    if (std::filesystem::equivalent("/proc/self/exe", KEYSLATE_BUILD_PROGRAM, error)) {
        places.built = KEYSLATE_BUILD_MANUALS;
        places.source = KEYSLATE_SOURCE_MANUALS;
    } else {
        places.installed = get_resources_path() / "doc" / "keyslate";
    }
    // The language the window speaks: LANGUAGE first, as gettext takes it.
    const std::string first = g_get_language_names()[0];
    const std::string language = first.substr(0, first.find_first_of("_.@"));
    if (g_Debug.IsLoggable(LOG_INFO))
        g_Debug.LogMsgFmt(LOG_INFO, "main", "help language: \"%s\"", language.c_str());
    std::vector<std::filesystem::path> looked;
    const std::filesystem::path manual = FindManual(language, places, looked);
    if (manual.empty()) {
        // Doing nothing would leave the operator pressing F1 again and again.
        Glib::ustring lookedAt;
        for (const auto& path : looked)
            lookedAt += (lookedAt.empty() ? "" : "\n") + path.string();
        m_Message.Show(*this, Glib::ustring::sprintf(_("The manual is not installed. It was looked for at:\n%s"), lookedAt),
                       Gtk::MessageType::WARNING, Gtk::ButtonsType::OK);
        return;
    }
    // The path is handed over as a URI, never through a shell, so no locale name can become a command.
    try {
        Gio::AppInfo::launch_default_for_uri(Gio::File::create_for_path(manual.string())->get_uri());
    } catch (const Glib::Error& e) {
        if (g_Debug.IsLoggable(LOG_ERROR))
            g_Debug.LogMsgFmt(LOG_ERROR, "main", "help: %s", e.what());
        m_Message.Show(*this, Glib::ustring::sprintf(_("The manual \"%s\" cannot be opened: %s"), manual.string(),
                                                     e.what()),
                       Gtk::MessageType::WARNING, Gtk::ButtonsType::OK);
    }
}

void CMainWindow::on_action_about()
{
    if (!m_pAboutDialog) {
        m_pAboutDialog = std::make_unique<Gtk::AboutDialog>();
        m_pAboutDialog->set_transient_for(*this);
        m_pAboutDialog->set_hide_on_close(true);
        m_pAboutDialog->set_logo_icon_name(kAppId);
        m_pAboutDialog->set_program_name(_("Key Slate"));
        m_pAboutDialog->set_version(version_to_str(KEYSLATE_PACKED_VERSION));
        m_pAboutDialog->set_copyright("Copyright \u00A9 2026 The KeySlate developers");
        m_pAboutDialog->set_comments(
            _("An application for transferring key numbers from the Varnholt reader to another application."));
        m_pAboutDialog->set_website("https://keyslate.org/");
        m_pAboutDialog->set_website_label(_("Website"));
    }
    m_pAboutDialog->present();
}

void CMainWindow::on_action_settings()
{
    if (m_pSettingsDialog) {
        m_pSettingsDialog->present();
        return;
    }
    m_pSettingsDialog = std::make_shared<CSettingsDialog>(*this);
    m_pSettingsDialog->signal_hide().connect(sigc::mem_fun(*this, &CMainWindow::on_settings_dialog_hide));
    m_pSettingsDialog->present();
}

void CMainWindow::on_settings_dialog_hide()
{
    // The dialog hides from inside its own button handler; it goes once that has returned.
    Glib::signal_idle().connect_once([dialog = std::move(m_pSettingsDialog)] {});
}

void CMainWindow::on_form_destroy()
{
    if (m_fDestroyed)
        return;
    m_fDestroyed = true;
    m_pTransfer->Cancel();
    // A PC/SC transmission to a card that never answers cannot be cut short, and the window
    // must still close at once: everything else is stopped and saved, then the process ends
    // without that thread.
    const bool connectStopped = m_Connect.StopWithin(kConnectStopLimit);
    m_Search.Stop();
    // A key half typed would leave the target window with part of a number.
    m_Typer.Stop();
    // Every attempt recorded so far reaches the file, also when the process ends without unwinding.
    m_ResendDelay.disconnect();
    m_JournalWriter.Stop();
    m_Journal.Close();
    m_SystemJournal.Stop();
    int width = -1, height = -1;
    get_default_size(width, height);
    g_AppSet->SetMainWndSize(width, height);
    g_AppSet->SetPort(m_nSelPortType, m_sSelPortName);
    g_AppSet->FlushState();
    if (g_AppSet->IsModified())
        g_AppSet->Save();
    // The backend may still hold the last writes in memory; they must reach the disk before exit.
    g_settings_sync();
    if (!connectStopped) {
        if (g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsg(LOG_WARNING, "CMainWindow",
                           "The reader did not let go of the connection thread in time; KeySlate ends without it");
        // No transaction is open and the settings are on disk: nothing is lost by not unwinding.
        std::_Exit(0);
    }
}
