/*
 * Builds and refreshes the window's status line and its first-steps info bar. _BuildStatusLine
 * registers the level colours once per process and lays out a spinner, an icon, a heading and a
 * hint. UpdateStatusLine gathers the transfer switch, the search state and the chosen or found
 * port into an SReaderStatusInput. DescribeReaderStatus turns that input into a level, a text and
 * a hint, which are painted and then followed by a refresh of the first-steps bar.
 * UpdateFirstSteps shows that bar only while no format is chosen or no reader can be reached, and
 * GetFirstStepsText reads back what it shows.
 */
#include "ui/window/CMainWindow.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "core/DeviceAccess.h"
#include "core/i18n.h"
#include "reader/search/ReaderText.h"
#include "ui/window/AppGlobals.h"

namespace {

// The theme colours "error" on a plain label but not "success" or "warning" (seen under Xvfb),
// so every state has a class of the program's own. The colours are GNOME's palette, and the icon
// beside each keeps the states apart for those who cannot tell the colours apart.
constexpr const char* kLevelClasses[] = {"ks-off", "ks-busy", "ks-ready", "ks-warning", "ks-error"};
// The last rule lets an entry's icon take the ks-error or ks-ready colour of the entry itself, the
// classes UpdateLastTransferView puts on the key field.
constexpr const char* kStatusCss = R"(
.ks-off { opacity: 0.6; }
.ks-busy { color: #1c71d8; }
.ks-ready { color: #26a269; }
.ks-warning { color: #c64600; }
.ks-error { color: #c01c28; }
entry.ks-error image, entry.ks-ready image { color: inherit; }
)";

// Indexes by the enum's numeric value, so the order of kLevelClasses must match the numbering of
// EStatusLevel and every level needs an entry.
const char* _LevelClass(EStatusLevel level)
{
    return kLevelClasses[static_cast<int>(level)];
}

// Busy gets no icon name because the spinner takes the icon's place then; UpdateStatusLine hides
// the icon in that state.
const char* _LevelIcon(EStatusLevel level)
{
    switch (level) {
    case EStatusLevel::Off:
        return "media-playback-pause-symbolic";
    case EStatusLevel::Ready:
        return "emblem-ok-symbolic";
    case EStatusLevel::Warning:
        return "dialog-warning-symbolic";
    case EStatusLevel::Error:
        return "dialog-error-symbolic";
    case EStatusLevel::Busy:
        break;
    }
    return "";
}

// Every level class is removed first so that only the current one stays; otherwise ks-busy and
// ks-ready could sit together and the rule declared later in the CSS would decide the colour.
void _SetLevelClass(Gtk::Widget& widget, EStatusLevel level)
{
    for (const char* name : kLevelClasses)
        widget.remove_css_class(name);
    widget.add_css_class(_LevelClass(level));
}

} // namespace

void CMainWindow::_BuildStatusLine()
{
    // Once for the process: every window of it shares the display.
    static const bool styled = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(kStatusCss);
        // Application priority ranks these rules above the theme's, so the level colours win over
        // the theme's own label colour.
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)styled;
    m_StatusBox.set_spacing(10);
    m_StatusBox.set_margin_start(5);
    m_StatusBox.set_margin_end(5);
    m_StatusIcon.set_pixel_size(24);
    m_StatusSpinner.set_size_request(24, 24);
    // Aligned to the top so that the icon and the spinner stay beside the heading when the hint
    // wraps onto several lines.
    m_StatusIcon.set_valign(Gtk::Align::START);
    m_StatusSpinner.set_valign(Gtk::Align::START);
    m_StatusLabel.add_css_class("heading");
    // Both labels wrap and take the spare width, so a long status or hint grows downward instead
    // of widening the window.
    for (Gtk::Label* label : {&m_StatusLabel, &m_StatusHint}) {
        label->set_xalign(0);
        label->set_wrap(true);
        label->set_hexpand(true);
    }
    // The advice may be a command to copy ("sudo usermod ...").
    m_StatusHint.set_selectable(true);
    // The text can be selected with the mouse while keyboard focus does not stop on it.
    m_StatusHint.set_focusable(false);
    m_StatusHint.add_css_class("dim-label");
    m_StatusTexts.append(m_StatusLabel);
    m_StatusTexts.append(m_StatusHint);
    // Spinner and icon share the leading slot, and UpdateStatusLine shows exactly one of them.
    m_StatusBox.append(m_StatusSpinner);
    m_StatusBox.append(m_StatusIcon);
    m_StatusBox.append(m_StatusTexts);
}

void CMainWindow::_BuildFirstSteps()
{
    m_FirstSteps.set_message_type(Gtk::MessageType::INFO);
    m_FirstStepsLabel.set_wrap(true);
    m_FirstStepsLabel.set_xalign(0);
    m_FirstStepsLabel.set_hexpand(true);
    m_FirstSteps.add_child(m_FirstStepsLabel);
    m_FirstStepsFormats.set_label(_("Choose a format"));
    // The Formats page is found by its position in the notebook, looked up at each click.
    m_FirstStepsFormats.signal_clicked().connect([this] {
        m_Notebook.set_current_page(m_Notebook.page_num(m_FormatsPage));
    });
    m_FirstSteps.add_action_widget(m_FirstStepsFormats, Gtk::ResponseType::ACCEPT);
    // Hidden until UpdateFirstSteps has something to say.
    m_FirstSteps.set_visible(false);
}

void CMainWindow::UpdateStatusLine(ConnectionStatus connection)
{
    SReaderStatusInput input;
    input.enabled = g_AppSet->GetTransferEnabled();
    input.searching = m_Search.IsSearching();
    // A port the operator chose wins over the one found automatically; for example, an empty
    // m_sSelPortName with m_sAutoPortName set describes the automatic pair.
    const bool chosen = !m_sSelPortName.empty();
    input.portType = chosen ? m_nSelPortType : m_nAutoPortType;
    input.portName = chosen ? m_sSelPortName : m_sAutoPortName;
    // What the connection says of another port (the one it is leaving) is not this port's state.
    const bool same = m_Connect.GetPortType() == input.portType && m_Connect.GetPortName() == input.portName;
    if (same) {
        // A server port counts as present even when the connection does not report it so.
        input.portPresent = m_Connect.IsPortPresent() || m_Connect.GetPortType() == PT_SERVER;
        input.connection = connection;
        input.answering = m_Connect.IsAnswering();
        input.lastError = m_Connect.GetLastError();
        input.systemError = m_Connect.GetLastSystemError();
    }
    // input.connection was copied only in the same-port case above, so the reader's identity is
    // read only for this very port.
    if (input.connection == CS_CONNECTED) {
        SReader reader;
        reader.SetIdentity(m_Connect.GetReaderInfo());
        input.readerText = GetReaderInfoStr(reader);
    }
    // The device's group is looked up only for a serial port whose access was denied, so that the
    // hint can name it.
    if (input.lastError == MY_PORT_ACCESS_DENIED && input.portType == PT_COMPORT)
        input.portGroup = DeviceGroupName(input.portName);
    m_Status = DescribeReaderStatus(input);

    // Busy shows the spinning spinner in place of the icon; any other level stops it and shows the
    // level's icon.
    const bool busy = m_Status.level == EStatusLevel::Busy;
    m_StatusSpinner.set_visible(busy);
    m_StatusSpinner.set_spinning(busy);
    m_StatusIcon.set_visible(!busy);
    m_StatusIcon.set_from_icon_name(_LevelIcon(m_Status.level));
    _SetLevelClass(m_StatusIcon, m_Status.level);
    _SetLevelClass(m_StatusLabel, m_Status.level);
    m_StatusLabel.set_text(m_Status.text);
    m_StatusHint.set_text(m_Status.hint);
    // An empty hint is hidden so that it leaves no blank line under the heading.
    m_StatusHint.set_visible(!m_Status.hint.empty());
    // The first-steps bar depends on the same port and search state, so it is refreshed with every
    // status change.
    UpdateFirstSteps();
}

void CMainWindow::UpdateFirstSteps()
{
    // A page switch while the window is taken apart comes after the settings are gone.
    if (!g_AppSet)
        return;
    Glib::ustring text;
    // Checked only with an open database: a FindFormatById result below zero means the saved
    // format id is not in it.
    const bool noFormat = g_Db && g_Db->IsOpened() && g_Db->FindFormatById(g_AppSet->GetFormatId()) < 0;
    if (noFormat)
        text = _("No format is chosen: the cards read cannot be turned into keys until you choose one on the "
                 "Formats page.");
    // A missing reader is reported only while transfer is switched on, no port is chosen or found,
    // and no search is running.
    const bool noReader = g_AppSet->GetTransferEnabled() && m_sSelPortName.empty() && m_sAutoPortName.empty() &&
                          !m_Search.IsSearching();
    if (noReader) {
        // With both messages present, a newline puts each on its own line.
        if (!text.empty())
            text += "\n";
        text += _("No reader is connected: plug one in by USB, or choose a converter's line with \"Custom...\" "
                  "in the port list.");
    }
    m_FirstStepsLabel.set_text(text);
    // The button belongs to the format message alone.
    m_FirstStepsFormats.set_visible(noFormat);
    m_FirstSteps.set_visible(!text.empty());
}

Glib::ustring CMainWindow::GetFirstStepsText() const
{
    // An empty string while the bar is hidden, even though the label keeps its last text.
    return m_FirstSteps.get_visible() ? m_FirstStepsLabel.get_text() : Glib::ustring();
}
