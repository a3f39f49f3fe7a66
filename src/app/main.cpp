#include <clocale>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <libintl.h>
#include <system_error>

#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>

#include "core/CDebugLog.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "ui/CMainWindow.h"
#include "ui/Resources.h"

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

// A desktop user never sees standard error, so a window that cannot be built is also reported in a dialog,
// which keeps the application alive until it is answered.
void _ReportStartFailure(const Glib::RefPtr<Gtk::Application>& app, const std::string& text)
{
    std::cerr << text << std::endl;
    auto* dialog = Gtk::make_managed<Gtk::MessageDialog>(_("Key Slate cannot start"), false, Gtk::MessageType::ERROR,
                                                         Gtk::ButtonsType::CLOSE, true);
    dialog->set_title(_("Key Slate"));
    dialog->set_secondary_text(text);
    dialog->signal_response().connect([dialog](int) { dialog->destroy(); });
    app->add_window(*dialog);
    dialog->present();
}

// One main window per process: a second activation presents it.
int _MakeWindowAndRun(const Glib::RefPtr<Gtk::Application>& app, int argc, char* argv[])
{
    CMainWindow* window = nullptr;
    app->signal_activate().connect([&] {
        if (window) {
            window->present();
            return;
        }
        try {
            window = Gtk::make_managed<CMainWindow>(app);
        } catch (const std::exception& e) {
            _ReportStartFailure(app, e.what());
            return;
        }
        app->add_window(*window);
        window->present();
    });
    app->signal_window_removed().connect([&](Gtk::Window* removed) {
        if (removed == window) {
            window->destroy();
            window = nullptr;
        }
    });
    return app->run(argc, argv);
}

} // namespace

int main(int argc, char* argv[])
{
    std::setlocale(LC_ALL, "");
    const std::string catalogues = _MessageCatalogueDir();
    bindtextdomain(kTextDomain, catalogues.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
    textdomain(kTextDomain);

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
