#include "ui/window/CMainWindow.h"

#include <initializer_list>
#include <iterator>

#include "core/Convert.h"
#include "core/i18n.h"
#include "reader/search/ReaderText.h"
#include "ui/widgets/LockedSetting.h"
#include "ui/window/AppGlobals.h"

namespace {

// The custom port's type list, item by item.
constexpr PortType kCustomPortTypes[] = {PT_COMPORT, PT_SERVER, PT_CCID};

guint _TypeItem(PortType type)
{
    for (guint i = 0; i < std::size(kCustomPortTypes); ++i)
        if (kCustomPortTypes[i] == type)
            return i;
    return GTK_INVALID_LIST_POSITION;
}

} // namespace

Glib::ustring CMainWindow::GetReaderInfoStr(const SReader& reader) const
{
    return ::GetReaderInfoStr(reader);
}

int CMainWindow::FindReaderByPort(PortType type, const Glib::ustring& name) const
{
    for (std::size_t i = 0; i < m_Readers.size(); ++i)
        if (m_Readers[i].Type == type && m_Readers[i].PortName == name)
            return static_cast<int>(i);
    return -1;
}

void CMainWindow::UpdateAutoPort()
{
    if (FindReaderByPort(m_nAutoPortType, m_sAutoPortName) < 0) {
        const SReader* identified = nullptr;
        for (const auto& reader : m_Readers)
            if (reader.Model != RM_NONE) {
                identified = &reader;
                break;
            }
        if (identified) {
            m_nAutoPortType = identified->Type;
            m_sAutoPortName = identified->PortName;
            if (m_sSelPortName.empty()) {
                m_bEverConnected = false;
                m_Connect.SetPortName(identified->Type, identified->PortName, identified->Model);
                m_Connect.SetPortExist(true);
                return;
            }
        } else {
            m_nAutoPortType = PT_UNKNOWN;
            m_sAutoPortName.clear();
        }
    }
    // Discovery sees only converters on the local networks: a server chosen by hand (on this
    // host, or routed) is absent from the list though it answers, so the list must not close it.
    if (!m_sSelPortName.empty() && m_Connect.GetPortType() == PT_SERVER)
        return;
    const Glib::ustring current = m_Connect.GetPortName();
    bool found = false;
    for (const auto& reader : m_Readers)
        found = found || reader.PortName == current;
    m_Connect.SetPortExist(found);
}

void CMainWindow::UpdatePortView()
{
    ++m_nUpdateGuard;
    Glib::ustring autoItem = _("Auto");
    if (!m_sAutoPortName.empty()) {
        autoItem += " [" + m_sAutoPortName + "]";
        const int index = FindReaderByPort(m_nAutoPortType, m_sAutoPortName);
        if (index >= 0)
            autoItem += " - " + GetReaderInfoStr(m_Readers[static_cast<std::size_t>(index)]);
    }
    std::vector<Glib::ustring> items{autoItem};
    for (const auto& reader : m_Readers)
        items.push_back(GetPortListItem(reader));
    items.push_back(_("Custom..."));
    m_PortList->splice(0, m_PortList->get_n_items(), items);

    bool custom = false;
    if (m_sSelPortName.empty()) {
        m_PortDropDown.set_selected(0);
    } else {
        const int index = FindReaderByPort(m_nSelPortType, m_sSelPortName);
        if (index >= 0) {
            m_PortDropDown.set_selected(static_cast<guint>(index + 1));
        } else {
            custom = true;
            m_PortDropDown.set_selected(static_cast<guint>(items.size() - 1));
            // A client or proxy line stored before is shown with no type: it cannot be opened.
            if (m_nSelPortType != PT_UNKNOWN)
                m_PortTypeDropDown.set_selected(_TypeItem(m_nSelPortType));
            m_PortEntry.set_text(m_sSelPortName);
        }
    }
    m_PortTypeDropDown.set_visible(custom);
    m_PortEntry.set_visible(custom);
    --m_nUpdateGuard;
}

void CMainWindow::SetPort(PortType type, const Glib::ustring& name, ReaderModel model)
{
    m_nSelPortType = type;
    m_sSelPortName = name;
    m_bEverConnected = false;
    // Cards of the old port are not transferred as if the new one had read them.
    m_pTransfer->Cancel();
    g_AppSet->SetPort(type, name);
    m_Search.SetAutoPollPort(name.empty());
    if (!name.empty()) {
        m_Connect.SetPortName(type, name, model);
        m_Connect.SetPortExist(true);
    } else {
        UpdateAutoPort();
    }
    UpdateStatusLine();
}

void CMainWindow::UpdateCtrlData()
{
    ++m_nUpdateGuard;
    m_EnabledCheck.set_active(g_AppSet->GetTransferEnabled());
    UpdatePortView();
    m_MethodDropDown.set_selected(static_cast<guint>(g_AppSet->GetMethod()));
    UpdateCounterLabel();
    m_FormatsPage.ShowSettings();
    UpdateStatusLine();
    --m_nUpdateGuard;
    _ShowLockedControls();
}

void CMainWindow::_ShowLockedControls()
{
    // The port is stored as a pair: a lock on either half fixes the reader.
    const bool portLocked = g_AppSet->IsLocked("port-type") || g_AppSet->IsLocked("port-name");
    ShowLocked(m_EnabledCheck, g_AppSet->IsLocked("transfer-enabled"));
    ShowLocked(m_MethodDropDown, g_AppSet->IsLocked("method"));
    for (Gtk::Widget* port : std::initializer_list<Gtk::Widget*>{&m_PortDropDown, &m_PortTypeDropDown, &m_PortEntry})
        ShowLocked(*port, portLocked);
}

void CMainWindow::on_button_enabled_toggled()
{
    const bool enabled = m_EnabledCheck.get_active();
    g_AppSet->SetTransferEnabled(enabled);
    if (!enabled) {
        m_Connect.SetEnabled(false);
        // Off means off: nothing read before is typed or counted after it.
        m_pTransfer->Cancel();
        m_Typer.CloseKeyboard();
        UpdateStatusLine();
        return;
    }
    if (!m_sSelPortName.empty() && FindReaderByPort(m_nSelPortType, m_sSelPortName) < 0) {
        m_Connect.SetPortName(m_nSelPortType, m_sSelPortName, RM_NONE);
        m_Connect.SetPortExist(true);
    }
    m_Connect.SetEnabled(true);
    UpdateStatusLine();
}

void CMainWindow::on_dropdown_port_selected_changed()
{
    const guint selected = m_PortDropDown.get_selected();
    if (m_nUpdateGuard > 0 || selected == GTK_INVALID_LIST_POSITION)
        return;
    m_PortTypeDropDown.set_visible(false);
    m_PortEntry.set_visible(false);
    if (selected == 0) {
        SetPort(PT_UNKNOWN, "", RM_NONE);
    } else if (selected + 1 == m_PortList->get_n_items()) {
        m_PortTypeDropDown.set_visible(true);
        m_PortEntry.set_visible(true);
        m_PortEntry.grab_focus();
        // What the custom controls show is the selected port from now on, not only once edited.
        _ApplyCustomPort();
    } else {
        const SReader& reader = m_Readers[selected - 1];
        SetPort(reader.Type, reader.PortName, reader.Model);
    }
}

void CMainWindow::on_dropdown_porttype_selected_changed()
{
    if (m_nUpdateGuard > 0 || m_PortTypeDropDown.get_selected() == GTK_INVALID_LIST_POSITION)
        return;
    _ApplyCustomPort();
}

void CMainWindow::on_entry_port_changed()
{
    if (m_nUpdateGuard > 0)
        return;
    // Half a port name must not reach the connection thread; it is applied when complete.
    m_sSelPortName = m_PortEntry.get_text();
}

void CMainWindow::on_entry_port_activate()
{
    if (m_nUpdateGuard > 0 || !m_PortEntry.get_visible())
        return;
    _ApplyCustomPort();
}

void CMainWindow::_ApplyCustomPort()
{
    const guint typeItem = m_PortTypeDropDown.get_selected();
    // No type shown: a client or proxy line stored before keeps its type, and the status line
    // says why it cannot open; it is not opened as a device of that name.
    PortType type = m_nSelPortType != PT_UNKNOWN ? m_nSelPortType : PT_COMPORT;
    if (typeItem < std::size(kCustomPortTypes))
        type = kCustomPortTypes[typeItem];
    const Glib::ustring name = m_PortEntry.get_text();
    if (name.empty()) {
        // Nothing to open yet; the type is kept for when a name comes.
        m_nSelPortType = type;
        m_sSelPortName.clear();
        return;
    }
    if (type == m_Connect.GetPortType() && name == m_Connect.GetPortName() && type == m_nSelPortType &&
        name == m_sSelPortName)
        return;
    SetPort(type, name, RM_NONE);
}

void CMainWindow::on_dropdown_method_selected_changed()
{
    const guint selected = m_MethodDropDown.get_selected();
    if (selected == GTK_INVALID_LIST_POSITION || selected == static_cast<guint>(g_AppSet->GetMethod()))
        return;
    g_AppSet->SetMethod(static_cast<TransferMethod>(selected));
}

CMainWindow::SPortView CMainWindow::GetPortView() const
{
    SPortView view;
    for (guint i = 0; i < m_PortList->get_n_items(); ++i)
        view.items.push_back(m_PortList->get_string(i));
    view.selected = m_PortDropDown.get_selected();
    view.customShown = m_PortEntry.get_visible();
    view.customType = m_PortTypeDropDown.get_selected();
    for (guint i = 0; i < m_PortTypeList->get_n_items(); ++i)
        view.customTypes.push_back(m_PortTypeList->get_string(i));
    view.customName = m_PortEntry.get_text();
    return view;
}

void CMainWindow::ChoosePortItem(guint item)
{
    m_PortDropDown.set_selected(item);
}

void CMainWindow::EnterCustomName(const Glib::ustring& name)
{
    m_PortEntry.set_text(name);
    g_signal_emit_by_name(m_PortEntry.gobj(), "activate");
}

void CMainWindow::on_search_list_changed()
{
    m_Search.GetReaders(m_Readers);
    UpdateAutoPort();
    UpdatePortView();
    UpdateStatusLine();
}

void CMainWindow::on_connect_connection_changed()
{
    // One reading of the state for the status line and the message: the thread may already be on
    // its next attempt, and a failure told with the status of that attempt ("Connecting to…")
    // would be recorded as a new failure each retry.
    const ConnectionStatus connection = m_Connect.GetConnectStatus();
    UpdateStatusLine(connection);
    switch (connection) {
    case CS_CONNECTED: {
        // A change of how it answers only: the status line has said it.
        if (m_Connect.GetConnectCount() == m_nConnectsShown)
            break;
        m_nConnectsShown = m_Connect.GetConnectCount();
        m_bEverConnected = true;
        const SReaderIdentity identity = m_Connect.GetReaderInfo();
        SReader info;
        info.SetIdentity(identity);
        m_sLastDisconnect.clear();
        Glib::ustring message = Glib::ustring::sprintf(_("Reader connected (%s)"), GetReaderInfoStr(info));
        // The card was not transferred: without a word the operator would wait for it. Said
        // first, so that a field of the window's width shows it whole.
        if (m_Connect.CardWasOnReaderAtConnect())
            message = Glib::ustring(_("Card on the reader: remove it and place it again")) + ". " + message;
        SetLastTransferInfo({std::time(nullptr), CardInfo(), message, "", "", ""});
        m_SystemJournal.Post(ReaderEventFields(true, _JournalReader(), ""));
        m_bReaderToldConnected = true;
        if (identity.model != RM_NONE)
            m_Search.SetReaderInfo(m_Connect.GetPortType(), m_Connect.GetPortName(), identity);
        break;
    }
    case CS_DISCONNECTED: {
        // The reason goes with the message; the same failure repeated by each retry is shown once.
        // A port that never connected was not disconnected: it did not open, as the status says.
        const MyStatus reason = m_Connect.GetLastError();
        if (m_bReaderToldConnected) {
            m_bReaderToldConnected = false;
            m_SystemJournal.Post(ReaderEventFields(
                false, _JournalReader(),
                reason == MY_OK ? "" : ReaderFailureReason(reason, m_Connect.GetLastSystemError()).raw()));
        }
        Glib::ustring message = _("Reader disconnected");
        if (!m_bEverConnected && reason != MY_OK)
            message = m_Status.text;
        else if (reason != MY_OK)
            message += ": " + ReaderFailureReason(reason, m_Connect.GetLastSystemError());
        if (message == m_sLastDisconnect)
            break;
        m_sLastDisconnect = message;
        SetLastTransferInfo({std::time(nullptr), CardInfo(), message, "", "", ""});
        break;
    }
    default:
        break;
    }
}
