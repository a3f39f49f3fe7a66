#include "core/Autostart.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <glib.h>

#include "core/Folders.h"

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// The entry at `path` when it exists and reads as a key file.
bool _Load(GKeyFile* file, const std::filesystem::path& path)
{
    return g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
}

// A desktop starts an entry unless it is hidden, or switched off in GNOME's own key.
bool _Starts(GKeyFile* file)
{
    if (g_key_file_get_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
        return false;
    GError* error = nullptr;
    const bool enabled = g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", &error);
    const bool absent = error != nullptr;
    g_clear_error(&error);
    return absent || enabled;
}

bool _SystemEntryExists(const SAutostartPlaces& places)
{
    std::error_code error;
    for (const auto& dir : places.systemDirs)
        if (std::filesystem::exists(dir / kAutostartEntryName, error))
            return true;
    return false;
}

void _Write(const std::filesystem::path& path, GKeyFile* file)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    GError* error = nullptr;
    // Written beside the entry and renamed over it: a desktop never reads half an entry.
    if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
        const std::string reason = error->message;
        g_error_free(error);
        throw std::runtime_error(reason);
    }
}

// Quotes an argument of an Exec line as desktop entries must be written: inside double
// quotes, with ", `, $ and \ escaped by a backslash.
std::string _QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A field code's % stays literal only doubled.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

SAutostartPlaces SAutostartPlaces::FromEnvironment()
{
    SAutostartPlaces places;
    places.userDir = get_user_data_dir() / "autostart";
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            places.systemDirs.push_back(std::filesystem::path(list.substr(start, end - start)) / "autostart");
        start = end + 1;
    }
    return places;
}

bool IsAutostartOn(const SAutostartPlaces& places)
{
    GKeyFile* file = g_key_file_new();
    bool on = false;
    if (_Load(file, places.userDir / kAutostartEntryName)) {
        on = _Starts(file);
    } else {
        for (const auto& dir : places.systemDirs) {
            if (_Load(file, dir / kAutostartEntryName)) {
                on = _Starts(file);
                break;
            }
        }
    }
    g_key_file_free(file);
    return on;
}

void SetAutostart(const SAutostartPlaces& places, bool on, const std::string& command)
{
    const std::filesystem::path path = places.userDir / kAutostartEntryName;
    try {
        if (!on && !_SystemEntryExists(places)) {
            std::error_code error;
            std::filesystem::remove(path, error);
            if (error)
                throw std::runtime_error(error.message());
            return;
        }
        GKeyFile* file = g_key_file_new();
        g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
        g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "KeySlate");
        g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, kAppId);
        g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, command.c_str());
        g_key_file_set_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, true);
        // Off over an administrator's entry: hidden, which the desktop takes as "do not start".
        if (!on)
            g_key_file_set_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, true);
        try {
            _Write(path, file);
        } catch (...) {
            g_key_file_free(file);
            throw;
        }
        g_key_file_free(file);
    } catch (const std::exception& e) {
        throw std::runtime_error("\"" + path.string() + "\": " + e.what());
    }
}

std::string AutostartCommand(const std::vector<std::string>& program)
{
    std::string line;
    for (const std::string& argument : program)
        line += (line.empty() ? "" : " ") + _QuoteArgument(argument);
    return line;
}
