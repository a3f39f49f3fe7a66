#include "ui/window/StartAtLogin.h"

#include <filesystem>
#include <system_error>

#include <gtkmm/window.h>

#include "core/Autostart.h"

void OpenWithoutFocus(Gtk::Window& window)
{
    // GNOME focuses a window as it maps, unless it maps minimised; under X11 presenting a window
    // also asks for the focus, so it is shown, not presented. Both are needed (tested on mutter).
    window.minimize();
    window.set_visible(true);
}

std::string StartAtLoginCommand()
{
    const std::string option = std::string("--") + kAutostartOptionName;
    std::error_code error;
    if (std::filesystem::equivalent("/proc/self/exe", KEYSLATE_BUILD_PROGRAM, error))
        return AutostartCommand({"bash", KEYSLATE_RUN_SCRIPT, option});
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return AutostartCommand({error ? "keyslate" : self.string(), option});
}
