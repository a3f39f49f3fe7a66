#pragma once

#include <filesystem>
#include <string>
#include <vector>

/// Where desktops look for programs to start at login (the XDG autostart folders): the user's own
/// entry overrides one of the same name in a system folder, and an entry with Hidden=true is not
/// started.
struct SAutostartPlaces {
    std::filesystem::path userDir;               ///< e.g. ~/.config/autostart
    std::vector<std::filesystem::path> systemDirs; ///< e.g. /etc/xdg/autostart, most important first

    /// The places of this session: XDG_CONFIG_HOME and XDG_CONFIG_DIRS, read at each call.
    static SAutostartPlaces FromEnvironment();
};

/// The entry's file name in each folder.
inline constexpr const char* kAutostartEntryName = "org.keyslate.KeySlate.desktop";
/// The option the entry starts the program with, without its "--": the window opens minimised.
inline constexpr const char* kAutostartOptionName = "autostart";

/// Whether the desktop starts KeySlate at login: an entry of the user's, or else of a system
/// folder, that is not hidden.
bool IsAutostartOn(const SAutostartPlaces& places);

/// Makes the desktop start KeySlate at login with `command` (a desktop entry's Exec line), or
/// not. Off removes the user's entry, and where an administrator installed one for everybody it
/// writes a hidden one over it. Throws std::runtime_error naming the file when it cannot be
/// written or removed.
void SetAutostart(const SAutostartPlaces& places, bool on, const std::string& command);

/// `program` and its arguments as a desktop entry's Exec line, each quoted where it must be.
std::string AutostartCommand(const std::vector<std::string>& program);
