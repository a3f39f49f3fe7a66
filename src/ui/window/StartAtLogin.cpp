#include "ui/window/StartAtLogin.h"

#include <filesystem>
#include <system_error>

#include "core/Autostart.h"

std::string StartAtLoginCommand()
{
    const std::string option = std::string("--") + kAutostartOptionName;
    std::error_code error;
    if (std::filesystem::equivalent("/proc/self/exe", KEYSLATE_BUILD_PROGRAM, error))
        return AutostartCommand({"bash", KEYSLATE_RUN_SCRIPT, option});
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return AutostartCommand({error ? "keyslate" : self.string(), option});
}
