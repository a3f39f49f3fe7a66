#pragma once

// A dconf system database as an administrator makes one: a keyfile of defaults and a "locks"
// folder, compiled by `dconf compile`, read through a profile that puts the user's database first
// and the administrator's after it, under dconf's own GSettings backend.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "CTempDir.h"

class CAdminDconf {
public:
    /// `defaults`: keys of `path` (e.g. "/org/keyslate/KeySlate/") with values in GVariant text;
    /// `locked`: the keys the operator cannot change. Throws std::runtime_error when dconf is
    /// missing or refuses the files.
    CAdminDconf(const std::string& path, const std::map<std::string, std::string>& defaults,
                const std::vector<std::string>& locked)
    {
        const std::filesystem::path keyfiles = m_Dir.Dir() / "site.d";
        std::filesystem::create_directories(keyfiles / "locks");
        std::ofstream values(keyfiles / "00-keyslate");
        values << '[' << path.substr(1, path.size() - 2) << "]\n";
        for (const auto& [key, value] : defaults)
            values << key << '=' << value << '\n';
        values.close();
        std::ofstream locks(keyfiles / "locks" / "00-keyslate");
        for (const std::string& key : locked)
            locks << path << key << '\n';
        locks.close();
        const std::string database = m_Dir.Path("site");
        const std::string command = "dconf compile '" + database + "' '" + keyfiles.string() + "' 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("dconf compile failed: " + command);
        // A profile starts with the database where the operator's own values would go. Named
        // after this test's folder, it is none that exists in ~/.config/dconf: values a developer
        // stored for KeySlate cannot stand in for the site's.
        m_sProfile = m_Dir.Path("profile");
        std::ofstream profile(m_sProfile);
        profile << "user-db:" << m_Dir.Dir().filename().string()
                << "\nfile-db:" << database << '\n';
        profile.close();

        // dconf reads DCONF_PROFILE when its backend is made, which g_settings_backend_get_default
        // does once per process for the backend GSETTINGS_BACKEND names: the test makes its own.
        g_type_ensure(G_TYPE_SETTINGS);
        g_object_unref(g_settings_backend_get_default());
        GIOExtension* extension = g_io_extension_point_get_extension_by_name(
            g_io_extension_point_lookup(G_SETTINGS_BACKEND_EXTENSION_POINT_NAME), "dconf");
        if (!extension)
            throw std::runtime_error("dconf's GSettings backend is not installed (dconf-gsettings-backend)");
        const char* before = std::getenv("DCONF_PROFILE");
        const std::string saved = before ? before : "";
        setenv("DCONF_PROFILE", m_sProfile.c_str(), 1);
        m_pBackend = G_SETTINGS_BACKEND(g_object_new(g_io_extension_get_type(extension), nullptr));
        if (before)
            setenv("DCONF_PROFILE", saved.c_str(), 1);
        else
            unsetenv("DCONF_PROFILE");
    }
    ~CAdminDconf()
    {
        g_object_unref(m_pBackend);
    }
    CAdminDconf(const CAdminDconf&) = delete;
    CAdminDconf& operator=(const CAdminDconf&) = delete;

    GSettingsBackend* get() const { return m_pBackend; }

private:
    CTempDir m_Dir{"keyslate-dconf"};
    std::string m_sProfile;
    GSettingsBackend* m_pBackend = nullptr;
};
