#pragma once

#include <filesystem>

std::filesystem::path get_app_path();
std::filesystem::path get_app_dir();
/// Throws std::runtime_error("Cannot get HOME path.") when GLib knows no home folder.
std::filesystem::path get_user_home_dir();
/// XDG_CONFIG_HOME when set and not empty, else the home folder's .config.
std::filesystem::path get_user_data_dir();
std::filesystem::path get_resources_path();

inline constexpr const char* kAppId = "org.keyslate.KeySlate";
inline constexpr const char* kDataFolderName = "keyslate";
inline constexpr const char* kLogFileName = "keyslate.log";
inline constexpr const char* kDatabaseFileName = "keyslate.db";
/// The transfer journal, beside the formats database but never inside it.
inline constexpr const char* kJournalFileName = "journal.db";
inline constexpr const char* kSettingsFileName = "keyslate.json";

/// The program data folder: the user data folder joined with "keyslate".
std::filesystem::path get_program_data_dir();
