#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <libintl.h>
#include <system_error>

#include <gtkmm/application.h>
#include <glibmm/markup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "core/Autostart.h"
#include "core/CDebugLog.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "ui/window/CMainWindow.h"
#include "ui/window/Renderer.h"
#include "ui/window/Resources.h"
#include "ui/window/StartAtLogin.h"

namespace {

// An unset TEXTDOMAINDIR selects the installed catalogues; an empty one is used as it is.
std::string _MessageCatalogueDir()
{
    const char* dir = std::getenv("TEXTDOMAINDIR");
    if (dir != nullptr)
        return dir;
    return (get_resources_path() / "locale").string();
}

// A user without ~/.config yet must still be able to start, so missing parents are created too.
bool _EnsureDataFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none)
        return true;
    std::filesystem::create_directories(folder, ec);
    return !ec;
}

// A desktop user never sees standard error, so a window that cannot be built is also reported in a
// window of its own (the program has no other window to be a dialog of), which keeps the application
// alive until it is closed.
void _ReportStartFailure(const Glib::RefPtr<Gtk::Application>& app, const std::string& text)
{
    std::cerr << text << std::endl;
    auto* window = Gtk::make_managed<Gtk::Window>();
    window->set_title(_("Key Slate"));
    window->set_resizable(false);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(18);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-error");
    icon->set_icon_size(Gtk::IconSize::LARGE);
    row->append(*icon);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* heading = Gtk::make_managed<Gtk::Label>();
    heading->set_markup("<b>" + Glib::Markup::escape_text(_("Key Slate cannot start")) + "</b>");
    heading->set_halign(Gtk::Align::START);
    auto* reason = Gtk::make_managed<Gtk::Label>(text);
    reason->set_wrap(true);
    reason->set_max_width_chars(60);
    reason->set_selectable(true);
    reason->set_halign(Gtk::Align::START);
    texts->append(*heading);
    texts->append(*reason);
    row->append(*texts);
    box->append(*row);
    auto* close = Gtk::make_managed<Gtk::Button>(_("_Close"), true);
    close->set_halign(Gtk::Align::END);
    close->signal_clicked().connect([window] { window->close(); });
    box->append(*close);
    window->set_child(*box);
    window->set_default_widget(*close);
    app->add_window(*window);
    window->present();
    close->grab_focus();
    reason->select_region(0, 0);
}

// One main window per process: a second activation presents it. Started at login, the window
// opens minimised: the operator may already be typing into another application, and a window
// that asks for the focus would take the keys meant for it.
int _MakeWindowAndRun(const Glib::RefPtr<Gtk::Application>& app, int argc, char* argv[])
{
    CMainWindow* window = nullptr;
    bool failed = false;
    bool atLogin = false;
    app->add_main_option_entry(Gio::Application::OptionType::BOOL, kAutostartOptionName, '\0',
                               _("Started at login: open the window minimised"));
    app->signal_handle_local_options().connect(
        [&](const Glib::RefPtr<Glib::VariantDict>& options) {
            atLogin = options->contains(kAutostartOptionName);
            return -1;
        },
        false);
    app->signal_activate().connect([&] {
        if (window) {
            window->present();
            return;
        }
        try {
            window = Gtk::make_managed<CMainWindow>(app);
        } catch (const std::exception& e) {
            failed = true;
            _ReportStartFailure(app, e.what());
            return;
        }
        app->add_window(*window);
        if (atLogin)
            OpenWithoutFocus(*window);
        else
            window->present();
    });
    app->signal_window_removed().connect([&](Gtk::Window* removed) {
        if (removed == window) {
            window->destroy();
            window = nullptr;
        }
    });
    const int status = app->run(argc, argv);
    return failed ? EXIT_FAILURE : status;
}

} // namespace

int main(int argc, char* argv[])
{
    std::setlocale(LC_ALL, "");
    const std::string catalogues = _MessageCatalogueDir();
    bindtextdomain(kTextDomain, catalogues.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);

    PreferCairoWithoutGpu();
    CResourceBundles resources;
    auto app = Gtk::Application::create(kAppId);

    std::filesystem::path dataFolder;
    try {
        dataFolder = get_program_data_dir();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return EXIT_FAILURE;
    }
    if (!_EnsureDataFolder(dataFolder)) {
        std::cerr << "Failed to create folder " << dataFolder << std::endl;
        return -1;
    }

    g_Debug.SetFileName((dataFolder / kLogFileName).string());

    return _MakeWindowAndRun(app, argc, argv);
}
