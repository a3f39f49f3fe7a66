#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glibmm/binding.h>
#include <glibmm/property.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listview.h>
#include <gtkmm/notebook.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/window.h>

#include "settings/CAppSettingsObserver.h"
#include "settings/SSettingsCopy.h"
#include "ui/dialogs/CMessageBox.h"
#include "ui/widgets/CPeekEntry.h"

class CLayoutLearner;

/// The settings the main window does not edit itself, on eight pages chosen from a tree. Works on
/// a copy: "OK" and "Apply" write what the operator changed through the settings' setters and
/// notify once; "Cancel" and closing discard. Modal and transient for the opener, hidden on
/// close; the opener releases it when it is hidden.
///
/// The copy follows the settings while the dialog is open: a value changed elsewhere (another
/// program, an administrator) replaces the shown one unless the operator has changed it here.
/// A value the settings refuse to store (a locked key) is reported, and the dialog then shows
/// the value in force.
class CSettingsDialog : public Gtk::Window, public CAppSettingsObserver {
public:
    explicit CSettingsDialog(Gtk::Window& parent);
    ~CSettingsDialog() override;

    /// false: the controls from the copy; true: the copy from what is typed but not yet taken
    /// (spin buttons commit their text).
    void UpdateCtrlData(bool save);
    /// Writes what the operator changed and notifies the observers once. false, with a message
    /// naming them, when some values could not be stored or an entry does not hold a valid
    /// number; the controls then show the values in force.
    bool DoApply();
    /// Shows the page of that number (0 "General" to 7 "Temic") and selects its tree row.
    void ShowPage(int page);
    int GetPage() const;

    /// The message box being shown, or null.
    Gtk::MessageDialog* GetMessageDialog() const { return m_Message.Get(); }

    void OnAppSettingsChanged(uint32_t mask) override;

protected:
    void on_button_ok();
    void on_button_cancel();
    void on_button_apply();
    void on_pages_selection_changed();

private:
    // One MIFARE page (Classic or Plus): the same controls on fields of their own.
    struct SMifarePage {
        bool SCardReadSettings::*enabled;
        int SCardReadSettings::*sector;
        int SCardReadSettings::*block;
        bool SCardReadSettings::*keyB;
        bool SCardReadSettings::*byMask;
        unsigned int SCardReadSettings::*maskValue;
        Glib::Property<guint>* maskProperty;
        Gtk::Box box{Gtk::Orientation::VERTICAL};
        Gtk::CheckButton enabledCheck;
        Gtk::Grid grid;
        Gtk::DropDown sectorDropDown;
        Gtk::DropDown blockDropDown;
        Gtk::CheckButton keyACheck, keyBCheck;
        Gtk::CheckButton byValueCheck, byMaskCheck;
        Gtk::Notebook keyBook;
        CPeekEntry keyEntry;
        Gtk::ListBox maskList;
        Gtk::CheckButton openTextCheck;
        std::vector<Glib::RefPtr<Glib::Binding>> bindings;
    };

    // Layout shared by the pages: a titled frame holding a grid, a captioned row, a spin button.
    static Gtk::Grid& _AddFrame(Gtk::Box& page, const Glib::ustring& title);
    static Gtk::Grid& _NewGrid();
    // Writes or removes the autostart entry when the check was changed; what went wrong, or empty.
    std::string _ApplyAutostart();
    // Marks the controls of locked settings, and says under the pages why they are dimmed.
    void _ShowLocks();
    // For a control whose sensitivity follows another's: a locked one stays insensitive.
    static void _SetSensitive(Gtk::Widget& widget, bool sensitive);
    static Gtk::Label& _AddRow(Gtk::Grid& grid, int row, const Glib::ustring& caption, Gtk::Widget& widget);
    static void _SetupPage(Gtk::Box& page);
    static void _SetupSpin(Gtk::SpinButton& spin, const char* name);

    void _BuildPageTree();
    void _BuildGeneralPage();
    void _BuildTransferPages();
    void _BuildJournalFrame();
    void _BuildReadCardPage();
    void _BuildMifarePage(SMifarePage& page, const char* prefix, const Glib::ustring& enableText, bool plus);
    Gtk::Widget& _BuildMaskList(SMifarePage& page, const std::string& prefix);
    void _BuildUltralightPage();
    void _BuildTemicPage();

    // The controls of each page from the copy; `shown` (when given) is the copy the controls
    // showed until now: entries are filled only where their value changed, so text being typed
    // into another entry stays.
    void _FillGeneral();
    void _ShowLearnedLayout();
    void _FillMifare(SMifarePage& page, const SSettingsCopy* shown);
    void _FillUltralight();
    void _FillTemic(const SSettingsCopy* shown);
    void _FillControls(const SSettingsCopy* shown);
    void _FillBlocks(SMifarePage& page);
    void _UpdateMifareStates(SMifarePage& page);
    void _UpdateTemicStates();
    // "Apply" is sensitive while the controls hold something to apply.
    void _UpdateApply();
    void _SetEntryValid(Gtk::Entry& entry, bool valid);
    // The untranslated names of the entries whose text is not a valid number.
    std::vector<const char*> _InvalidEntries() const;
    void _ReportProblems(const std::vector<const char*>& refused, const std::vector<const char*>& invalid,
                         const std::string& autostartProblem);

    void on_check_toggled(bool SSettingsCopy::*field, Gtk::CheckButton& check);
    void on_spin_value_changed(Gtk::SpinButton& spin);
    void on_dropdown_loglevel_selected_changed();
    void on_mifare_changed(SMifarePage& page);
    void on_mifare_sector_changed(SMifarePage& page);
    void on_mifare_block_changed(SMifarePage& page);
    void on_mifare_mask_changed(SMifarePage& page);
    void on_entry_mfc_key_changed();
    void on_entry_mfp_key_changed();
    void on_ultralight_changed();
    void on_temic_changed();
    void on_entry_tmc_password_changed();

    // The masks are properties so that each row of the mask lists binds to its bit.
    Glib::Property<guint> m_propMfcMask;
    Glib::Property<guint> m_propMfpMask;

    // The values in force when the controls were last filled, and the operator's copy.
    SSettingsCopy m_Orig;
    SSettingsCopy m_Cur;
    int m_nUpdating = 0;
    bool m_fApplying = false;

    Gtk::Box m_Content{Gtk::Orientation::VERTICAL};
    Gtk::Box m_Body{Gtk::Orientation::HORIZONTAL};
    Gtk::Label m_LockedNote;
    Glib::RefPtr<Gtk::SingleSelection> m_PageSelection;
    Gtk::ListView m_PageList;
    Gtk::Notebook m_Pages;

    Gtk::Box m_GeneralPage{Gtk::Orientation::VERTICAL};
    Gtk::CheckButton m_SearchIpCheck, m_TwoStopBitsCheck, m_DebugLogCheck, m_ClearLogCheck, m_TitleMenuCheck;
    Gtk::SpinButton m_RequestTOSpin, m_RequestAttemptsSpin;
    Gtk::DropDown m_LogLevelDropDown;

    Gtk::Box m_TransferPage{Gtk::Orientation::VERTICAL};
    Gtk::CheckButton m_SaveTransferCheck;
    Gtk::CheckButton m_SoundSuccessCheck, m_SoundFailureCheck, m_NotifyFailureCheck;
    Gtk::CheckButton m_RepeatGuardCheck;
    Gtk::SpinButton m_RepeatGuardSpin;
    Gtk::SpinButton m_JournalDaysSpin, m_JournalRowsSpin;
    Gtk::CheckButton m_JournalKeysCheck;
    Gtk::CheckButton m_SystemJournalKeysCheck;
    Gtk::CheckButton m_AutostartCheck;
    bool m_bAutostartOn = false; ///< whether the desktop starts the program at login now
    Gtk::Box m_TypingPage{Gtk::Orientation::VERTICAL};
    Gtk::SpinButton m_KbInitSpin, m_KbPressSpin, m_KbReleaseSpin;
    Gtk::Entry m_KeyboardLayoutEntry;
    /// Which layout a card would be typed with now, and where it was learned from.
    Gtk::Label m_LearnedLayoutLabel;
    std::unique_ptr<CLayoutLearner> m_pLearner;
    Gtk::DropDown m_PasteShortcutDropDown;
    Gtk::Box m_ReadCardPage{Gtk::Orientation::VERTICAL};

    SMifarePage m_Mfc;
    SMifarePage m_Mfp;

    Gtk::Box m_UltralightPage{Gtk::Orientation::VERTICAL};
    Gtk::CheckButton m_UlEnabledCheck;
    Gtk::Grid m_UlGrid;
    Gtk::DropDown m_UlPageDropDown, m_UlCountDropDown;

    Gtk::Box m_TemicPage{Gtk::Orientation::VERTICAL};
    Gtk::CheckButton m_TmcEnabledCheck;
    Gtk::Grid m_TmcGrid;
    Gtk::CheckButton m_TmcUidCheck, m_TmcDataCheck;
    Gtk::Label m_TmcBlockLabel, m_TmcCountLabel;
    Gtk::DropDown m_TmcBlockDropDown, m_TmcCountDropDown;
    Gtk::CheckButton m_TmcPasswordCheck;
    CPeekEntry m_TmcPasswordEntry;

    Gtk::Box m_ButtonBox{Gtk::Orientation::HORIZONTAL};
    Gtk::Button m_OkButton, m_CancelButton, m_ApplyButton;
    CMessageBox m_Message;
};
