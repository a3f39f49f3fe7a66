/*
 * Works out the program's folders. The executable comes from the /proc/self/exe link and the home
 * folder from GLib. The configuration folder is XDG_CONFIG_HOME or home/.config, and the program
 * data folder sits below it.
 */
#include "Folders.h"

#include <cstdlib>
#include <glib.h>
#include <stdexcept>
#include <unistd.h>

std::filesystem::path get_app_path()
{
    char buf[4096];
    // readlink adds no terminating NUL, so the string is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

std::filesystem::path get_app_dir()
{
    return get_app_path().remove_filename();
}

std::filesystem::path get_user_home_dir()
{
    const char* home = g_get_home_dir();
    if (home == nullptr || *home == '\0')
        throw std::runtime_error("Cannot get HOME path.");
    return home;
}

std::filesystem::path get_user_data_dir()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0')
        return config;
    return get_user_home_dir() / ".config";
}

std::filesystem::path get_resources_path()
{
    return "/usr/share";
}

std::filesystem::path get_program_data_dir()
{
    return get_user_data_dir() / kDataFolderName;
}
