/*
 * Builds the General, Transfer, Typing and Read card pages of the settings dialog and keeps them
 * in step with the working copy m_Cur. Each widget's change signal writes its value into m_Cur,
 * through the shared on_check_toggled or on_spin_value_changed or a small handler of its own, and
 * then calls _UpdateApply. Every such handler returns early while m_nUpdating is above zero, so
 * that _FillGeneral can push m_Cur into the widgets without the writes coming back.
 * _ShowLearnedLayout fills a label with the layout a lazily created CLayoutLearner derives from
 * m_Cur. Autostart is the one option kept outside m_Cur.
 */
#include "ui/dialogs/CSettingsDialog.h"

#include <gtkmm/stringlist.h>

#include "core/Autostart.h"
#include "core/i18n.h"
#include "output/CLayoutLearner.h"
#include "settings/CAppSettings.h"

namespace {

// Gives the phrase that ends the sentence "learned from %s" in the learned-layout label. Default,
// and any value the switch does not name, falls through to the last return. The system file path
// is returned untranslated.
Glib::ustring _SourceText(ELayoutSource source)
{
    switch (source) {
    case ELayoutSource::Setting:
        return _("this setting");
    case ELayoutSource::X11:
        return _("the X server");
    case ELayoutSource::Gnome:
        return _("GNOME's input sources");
    case ELayoutSource::Kde:
        return _("KDE's keyboard layouts");
    case ELayoutSource::SystemFile:
        return "/etc/default/keyboard";
    case ELayoutSource::Default:
        break;
    }
    return _("nothing the desktop tells; the default");
}

} // namespace

// The pages "General", "Transfer", "Typing on a keyboard" and "Read card".

void CSettingsDialog::_BuildGeneralPage()
{
    _SetupPage(m_GeneralPage);

    Gtk::Grid& search = _AddFrame(m_GeneralPage, _("Reader Search"));
    m_SearchIpCheck.set_label(_("Looking for IP converters over UDP"));
    m_SearchIpCheck.set_name("search-ip");
    // The handler takes a pointer to the SSettingsCopy member, so one function serves every check
    // on these pages.
    m_SearchIpCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::searchIp, m_SearchIpCheck); });
    search.attach(m_SearchIpCheck, 0, 0, 2, 1);

    Gtk::Grid& connect = _AddFrame(m_GeneralPage, _("Connecting to the reader"));
    m_TwoStopBitsCheck.set_label(_("2 stop bits"));
    m_TwoStopBitsCheck.set_name("two-stopbits");
    m_TwoStopBitsCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::twoStopBits, m_TwoStopBitsCheck); });
    connect.attach(m_TwoStopBitsCheck, 0, 0, 2, 1);
    _SetupSpin(m_RequestTOSpin, "request-timeout");
    _AddRow(connect, 1, _("Request timeout (ms):"), m_RequestTOSpin);
    _SetupSpin(m_RequestAttemptsSpin, "request-attempts");
    _AddRow(connect, 2, _("Request attempts:"), m_RequestAttemptsSpin);

    Gtk::Grid& debug = _AddFrame(m_GeneralPage, _("Debug"));
    m_DebugLogCheck.set_label(_("Write debug log"));
    m_DebugLogCheck.set_name("debug-write-log");
    m_DebugLogCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::debugLog, m_DebugLogCheck); });
    debug.attach(m_DebugLogCheck, 0, 0, 2, 1);
    // The order of these items is the mapping to LogLevel: item i stands for LogLevel value i + 1.
    // For example, "Warning" at index 1 is level 2, and _FillGeneral subtracts the 1 again.
    m_LogLevelDropDown.set_model(Gtk::StringList::create({_("Error"), _("Warning"), _("Info"), _("Debug")}));
    m_LogLevelDropDown.set_name("debug-log-level");
    m_LogLevelDropDown.property_selected().signal_changed().connect(
        sigc::mem_fun(*this, &CSettingsDialog::on_dropdown_loglevel_selected_changed));
    _AddRow(debug, 1, _("Log level:"), m_LogLevelDropDown);
    m_ClearLogCheck.set_label(_("Clear log on startup"));
    m_ClearLogCheck.set_name("debug-clear-log");
    m_ClearLogCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::clearLog, m_ClearLogCheck); });
    debug.attach(m_ClearLogCheck, 0, 2, 2, 1);

    Gtk::Grid& appearance = _AddFrame(m_GeneralPage, _("Appearance"));
    m_TitleMenuCheck.set_label(_("Show menu in window title (restart required)"));
    m_TitleMenuCheck.set_name("show-title-menu");
    m_TitleMenuCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::showTitleMenu, m_TitleMenuCheck); });
    appearance.attach(m_TitleMenuCheck, 0, 0, 2, 1);

    // Not a setting of the store: the desktop's autostart entry is the truth, also where an
    // administrator installed one for everybody.
    Gtk::Grid& login = _AddFrame(m_GeneralPage, _("Start"));
    m_AutostartCheck.set_label(_("Start KeySlate when I log in"));
    m_AutostartCheck.set_name("autostart");
    m_AutostartCheck.set_tooltip_text(_("The window opens minimised, so that the application worked in keeps "
                                        "the keyboard."));
    // Read once from the autostart places in the environment and kept in m_bAutostartOn. The
    // toggle below changes no field of m_Cur; it only calls _UpdateApply.
    m_bAutostartOn = IsAutostartOn(SAutostartPlaces::FromEnvironment());
    m_AutostartCheck.set_active(m_bAutostartOn);
    m_AutostartCheck.signal_toggled().connect([this] { _UpdateApply(); });
    login.attach(m_AutostartCheck, 0, 0, 2, 1);

    // One lambda per spin captures that spin's pointer, so on_spin_value_changed can tell which
    // field to write by comparing addresses.
    for (Gtk::SpinButton* spin : {&m_RequestTOSpin, &m_RequestAttemptsSpin})
        spin->signal_value_changed().connect([this, spin] { on_spin_value_changed(*spin); });
    m_Pages.append_page(m_GeneralPage);
}

void CSettingsDialog::_BuildTransferPages()
{
    _SetupPage(m_TransferPage);
    m_SaveTransferCheck.set_label(_("Save information about the last Transfer"));
    m_SaveTransferCheck.set_name("save-transfer-info");
    m_SaveTransferCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::saveTransferInfo, m_SaveTransferCheck); });
    m_TransferPage.append(m_SaveTransferCheck);
    // How a transfer ended, told to an operator who looks at the other application.
    const struct {
        Gtk::CheckButton* check;
        const char* label;
        const char* key;
        // A pointer to a member, so the loop can bind each check to its own bool in m_Cur.
        bool SSettingsCopy::*field;
    } feedback[] = {
        {&m_SoundSuccessCheck, N_("Play a sound after a transfer"), "sound-success", &SSettingsCopy::soundSuccess},
        {&m_SoundFailureCheck, N_("Play a sound when a transfer fails"), "sound-failure", &SSettingsCopy::soundFailure},
        {&m_NotifyFailureCheck, N_("Notify when a transfer fails while the window is in the background"),
         "notify-failure", &SSettingsCopy::notifyFailure},
    };
    for (const auto& f : feedback) {
        // N_ only marks the label for extraction; _() translates it here, when the dialog is
        // built.
        f.check->set_label(_(f.label));
        f.check->set_name(f.key);
        f.check->signal_toggled().connect(
            [this, check = f.check, field = f.field] { on_check_toggled(field, *check); });
        m_TransferPage.append(*f.check);
    }
    // A card left on the reader, or placed twice in a hurry, is transferred once.
    auto* guard = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
    m_RepeatGuardCheck.set_label(_("Do not transfer the same card again within"));
    m_RepeatGuardCheck.set_name("repeat-guard");
    m_RepeatGuardCheck.signal_toggled().connect([this] {
        // Sensitivity is set before on_check_toggled, whose m_nUpdating check would otherwise
        // return first. The spin therefore follows the check even during a fill.
        _SetSensitive(m_RepeatGuardSpin, m_RepeatGuardCheck.get_active());
        on_check_toggled(&SSettingsCopy::repeatGuard, m_RepeatGuardCheck);
    });
    guard->append(m_RepeatGuardCheck);
    _SetupSpin(m_RepeatGuardSpin, "repeat-guard-seconds");
    // The lower bound is 1, so zero seconds cannot be chosen; the guard is turned off with the
    // check instead.
    m_RepeatGuardSpin.set_range(1, CAppSettings::kRepeatGuardMaxSeconds);
    m_RepeatGuardSpin.signal_value_changed().connect([this] { on_spin_value_changed(m_RepeatGuardSpin); });
    guard->append(m_RepeatGuardSpin);
    guard->append(*Gtk::make_managed<Gtk::Label>(_("seconds")));
    m_TransferPage.append(*guard);
    _BuildJournalFrame();
    m_Pages.append_page(m_TransferPage);

    _SetupPage(m_TypingPage);
    Gtk::Grid& grid = _NewGrid();
    _SetupSpin(m_KbInitSpin, "kb-init-delay");
    _AddRow(grid, 0, _("Delay after creating a virtual keyboard (ms):"), m_KbInitSpin);
    _SetupSpin(m_KbPressSpin, "kb-press-delay");
    _AddRow(grid, 1, _("Delay after press the key (ms):"), m_KbPressSpin);
    _SetupSpin(m_KbReleaseSpin, "kb-release-delay");
    _AddRow(grid, 2, _("Delay after release the key (ms):"), m_KbReleaseSpin);
    for (Gtk::SpinButton* spin : {&m_KbInitSpin, &m_KbPressSpin, &m_KbReleaseSpin})
        spin->signal_value_changed().connect([this, spin] { on_spin_value_changed(*spin); });
    // Empty: the layout the desktop uses, learned before each card.
    m_KeyboardLayoutEntry.set_name("keyboard-layout");
    const Glib::ustring placeholder = _("The desktop's layout");
    m_KeyboardLayoutEntry.set_placeholder_text(placeholder);
    // Wide enough for the placeholder in any language, which would otherwise be cut.
    m_KeyboardLayoutEntry.set_width_chars(static_cast<int>(placeholder.length()) + 2);
    m_KeyboardLayoutEntry.set_tooltip_text(_("An XKB layout with an optional variant, such as fr or de(nodeadkeys)"));
    m_KeyboardLayoutEntry.signal_changed().connect([this] {
        // set_text in _FillGeneral also raises this signal; the counter keeps that from writing
        // back into m_Cur.
        if (m_nUpdating > 0)
            return;
        m_Cur.keyboardLayout = m_KeyboardLayoutEntry.get_text();
        // Refreshed on every keystroke, so the label always shows the layout learned from the
        // current text.
        _ShowLearnedLayout();
        _UpdateApply();
    });
    _AddRow(grid, 3, _("Keyboard layout:"), m_KeyboardLayoutEntry);
    m_LearnedLayoutLabel.set_name("learned-layout");
    m_LearnedLayoutLabel.set_halign(Gtk::Align::START);
    m_LearnedLayoutLabel.set_wrap(true);
    grid.attach(m_LearnedLayoutLabel, 1, 4);
    m_PasteShortcutDropDown.set_model(Gtk::StringList::create({_("Ctrl+V"), _("Shift+Insert")}));
    m_PasteShortcutDropDown.set_name("paste-shortcut");
    m_PasteShortcutDropDown.set_tooltip_text(_("The keys the Paste method presses; terminals take Shift+Insert"));
    m_PasteShortcutDropDown.property_selected().signal_changed().connect([this] {
        // GTK_INVALID_LIST_POSITION means nothing is selected, and then no value is written.
        const guint selected = m_PasteShortcutDropDown.get_selected();
        if (m_nUpdating > 0 || selected == GTK_INVALID_LIST_POSITION)
            return;
        // The index is cast straight to PasteShortcut, so the list order (Ctrl+V at 0,
        // Shift+Insert at 1) must match the enum's values.
        m_Cur.pasteShortcut = static_cast<PasteShortcut>(selected);
        _UpdateApply();
    });
    _AddRow(grid, 5, _("Paste shortcut:"), m_PasteShortcutDropDown);
    m_TypingPage.append(grid);
    m_Pages.append_page(m_TypingPage);
}

void CSettingsDialog::_BuildJournalFrame()
{
    Gtk::Grid& grid = _AddFrame(m_TransferPage, _("Transfer journal"));
    const struct {
        Gtk::SpinButton* spin;
        const char* name;
        const char* before;
        const char* after;
        unsigned int max;
    } bounds[] = {
        {&m_JournalDaysSpin, "journal-keep-days", N_("Keep the journal for"),
         // TRANSLATORS: the end of "Keep the journal for N days".
         N_("days"), CAppSettings::kJournalMaxKeepDays},
        {&m_JournalRowsSpin, "journal-max-rows", N_("at most"),
         // TRANSLATORS: the end of "at most N transfers", the journal's second bound.
         N_("transfers"), CAppSettings::kJournalMaxRows},
    };
    // The row counter carries on after the loop: the spins take rows 0 and 1, the key-text check
    // row 2 and the system-journal check row 3.
    int row = 0;
    for (const auto& b : bounds) {
        _SetupSpin(*b.spin, b.name);
        // The lower bound of 1 keeps both journal limits from being set to zero.
        b.spin->set_range(1, b.max);
        b.spin->signal_value_changed().connect([this, spin = b.spin] { on_spin_value_changed(*spin); });
        auto* unit = Gtk::make_managed<Gtk::Label>(_(b.after));
        unit->set_halign(Gtk::Align::START);
        _AddRow(grid, row, _(b.before), *b.spin);
        // The unit label goes in column 2, after the caption and the spin. That is why the checks
        // below span 3 columns.
        grid.attach(*unit, 2, row++);
    }
    m_JournalKeysCheck.set_label(_("Keep key texts in the journal"));
    m_JournalKeysCheck.set_name("journal-keep-keys");
    m_JournalKeysCheck.set_tooltip_text(_("Off, the journal keeps the card number and the result only, for sites "
                                          "that must not store keys."));
    m_JournalKeysCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::journalKeepKeys, m_JournalKeysCheck); });
    grid.attach(m_JournalKeysCheck, 0, row++, 3, 1);
    m_SystemJournalKeysCheck.set_label(_("Send key texts to the system journal"));
    m_SystemJournalKeysCheck.set_name("system-journal-keys");
    m_SystemJournalKeysCheck.set_tooltip_text(_("Every transfer is also recorded in the system journal, with the "
                                                "reader, card, format and result. On, with its key text too."));
    m_SystemJournalKeysCheck.signal_toggled().connect(
        [this] { on_check_toggled(&SSettingsCopy::systemJournalKeys, m_SystemJournalKeysCheck); });
    grid.attach(m_SystemJournalKeysCheck, 0, row, 3, 1);
}

void CSettingsDialog::_BuildReadCardPage()
{
    _SetupPage(m_ReadCardPage);
    auto* label = Gtk::make_managed<Gtk::Label>(_("No parameters."));
    label->set_halign(Gtk::Align::START);
    m_ReadCardPage.append(*label);
    m_Pages.append_page(m_ReadCardPage);
}

void CSettingsDialog::_FillGeneral()
{
    m_SearchIpCheck.set_active(m_Cur.searchIp);
    m_TwoStopBitsCheck.set_active(m_Cur.twoStopBits);
    m_DebugLogCheck.set_active(m_Cur.debugLog);
    // This is the reverse of the handler's + 1. For example, LogLevel value 4 selects index 3,
    // "Debug".
    m_LogLevelDropDown.set_selected(static_cast<guint>(m_Cur.logLevel) - 1);
    m_ClearLogCheck.set_active(m_Cur.clearLog);
    m_TitleMenuCheck.set_active(m_Cur.showTitleMenu);
    m_SaveTransferCheck.set_active(m_Cur.saveTransferInfo);
    m_SoundSuccessCheck.set_active(m_Cur.soundSuccess);
    m_SoundFailureCheck.set_active(m_Cur.soundFailure);
    m_NotifyFailureCheck.set_active(m_Cur.notifyFailure);
    m_RepeatGuardCheck.set_active(m_Cur.repeatGuard);
    _SetSensitive(m_RepeatGuardSpin, m_Cur.repeatGuard);
    m_JournalKeysCheck.set_active(m_Cur.journalKeepKeys);
    m_SystemJournalKeysCheck.set_active(m_Cur.systemJournalKeys);
    // The values are widened to double, because SpinButton reports and takes its value as a
    // double.
    const std::pair<Gtk::SpinButton*, double> spins[] = {
        {&m_RequestTOSpin, m_Cur.requestTO},     {&m_RequestAttemptsSpin, m_Cur.requestAttempts},
        {&m_RepeatGuardSpin, m_Cur.repeatGuardSeconds},
        {&m_JournalDaysSpin, m_Cur.journalKeepDays}, {&m_JournalRowsSpin, m_Cur.journalMaxRows},
        {&m_KbInitSpin, m_Cur.kbInitDelay},      {&m_KbPressSpin, m_Cur.kbPressDelay},
        {&m_KbReleaseSpin, m_Cur.kbReleaseDelay},
    };
    // Setting the value shown again would drop text being typed into it.
    for (const auto& [spin, value] : spins)
        if (spin->get_value() != value)
            spin->set_value(value);
    // The text is left alone when it already matches, for the same reason as the spins: set_text
    // would replace what is being typed.
    if (m_KeyboardLayoutEntry.get_text().raw() != m_Cur.keyboardLayout)
        m_KeyboardLayoutEntry.set_text(m_Cur.keyboardLayout);
    // Unlike the log level, the paste shortcut has no offset; the enum value is the list index.
    m_PasteShortcutDropDown.set_selected(static_cast<guint>(m_Cur.pasteShortcut));
    // The label is called for here directly, because the entry's handler does not run while
    // m_nUpdating is raised, or when its text did not change.
    _ShowLearnedLayout();
}

void CSettingsDialog::_ShowLearnedLayout()
{
    // Learned as the typing thread would learn it for the next card, so the operator sees the
    // layout cards will be typed with before typing one.
    if (!m_pLearner)
        m_pLearner = std::make_unique<CLayoutLearner>();
    // Learned anew on each call, with no second argument, as for a fresh card. GetSource reports
    // the source of this Learn, so it has to be read after it.
    const auto layout = m_pLearner->Learn(m_Cur.keyboardLayout, std::nullopt);
    m_LearnedLayoutLabel.set_text(
        Glib::ustring::sprintf(_("Cards are typed with %s, learned from %s."), layout->Name(),
                               _SourceText(m_pLearner->GetSource())));
}

void CSettingsDialog::on_check_toggled(bool SSettingsCopy::*field, Gtk::CheckButton& check)
{
    if (m_nUpdating > 0)
        return;
    // Writes the check's state through the member pointer into m_Cur.
    m_Cur.*field = check.get_active();
    _UpdateApply();
}

void CSettingsDialog::on_spin_value_changed(Gtk::SpinButton& spin)
{
    if (m_nUpdating > 0)
        return;
    // get_value_as_int rounds the spin's double. The address chain below picks the field; a spin
    // that is not listed only refreshes Apply.
    const int value = spin.get_value_as_int();
    if (&spin == &m_RequestTOSpin)
        m_Cur.requestTO = static_cast<unsigned int>(value);
    else if (&spin == &m_RequestAttemptsSpin)
        m_Cur.requestAttempts = value;
    else if (&spin == &m_RepeatGuardSpin)
        m_Cur.repeatGuardSeconds = static_cast<unsigned int>(value);
    else if (&spin == &m_JournalDaysSpin)
        m_Cur.journalKeepDays = static_cast<unsigned int>(value);
    else if (&spin == &m_JournalRowsSpin)
        m_Cur.journalMaxRows = static_cast<unsigned int>(value);
    else if (&spin == &m_KbInitSpin)
        m_Cur.kbInitDelay = static_cast<unsigned int>(value);
    else if (&spin == &m_KbPressSpin)
        m_Cur.kbPressDelay = static_cast<unsigned int>(value);
    else if (&spin == &m_KbReleaseSpin)
        m_Cur.kbReleaseDelay = static_cast<unsigned int>(value);
    // Runs for every spin, listed or not, so the Apply state is refreshed after each change.
    _UpdateApply();
}

void CSettingsDialog::on_dropdown_loglevel_selected_changed()
{
    // GTK_INVALID_LIST_POSITION means nothing is selected; the level is then left as it is.
    const guint selected = m_LogLevelDropDown.get_selected();
    if (m_nUpdating > 0 || selected == GTK_INVALID_LIST_POSITION)
        return;
    // Index 0 ("Error") becomes LogLevel value 1, matching the - 1 in _FillGeneral.
    m_Cur.logLevel = static_cast<LogLevel>(selected + 1);
    _UpdateApply();
}
