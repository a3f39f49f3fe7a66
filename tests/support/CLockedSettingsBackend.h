#pragma once

// Keys an administrator locked, through the keyfile backend's own lock list: the "locks" file
// of its defaults folder, one key path a line, beside a "defaults" keyfile of locked values.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <giomm/init.h>
#include <giomm/settings.h>

#include "CTempDir.h"
#include "settings/CAppSettings.h"

/// A keyfile backend in a fresh folder, with the given keys of the program's schema locked.
class CLockedSettingsBackend {
public:
    /// `values` are the administrator's values of locked keys, as GVariant text.
    explicit CLockedSettingsBackend(std::initializer_list<std::string> lockedKeys,
                                    std::initializer_list<std::pair<std::string, std::string>> values = {})
    {
        const std::string path = SchemaPath();
        std::ofstream locks(m_Dir.Dir() / "locks");
        for (const std::string& key : lockedKeys)
            locks << path << key << '\n';
        locks.close();
        // The defaults keyfile groups keys as the user's keyfile does: by path, without the
        // outer slashes.
        std::ofstream defaults(m_Dir.Dir() / "defaults");
        defaults << '[' << path.substr(1, path.size() - 2) << "]\n";
        for (const auto& [key, value] : values)
            defaults << key << '=' << value << '\n';
        defaults.close();
        // g_keyfile_settings_backend_new has no way to name the folder of the locks, so the
        // backend is made by its type with that folder as one more construct property.
        const std::string file = m_Dir.Path("keyfile");
        GSettingsBackend* plain = g_keyfile_settings_backend_new(file.c_str(), "/", nullptr);
        const GType type = G_OBJECT_TYPE(plain);
        const bool hasLocks = g_object_class_find_property(G_OBJECT_GET_CLASS(plain), "defaults-dir") != nullptr;
        g_object_unref(plain);
        if (!hasLocks)
            throw std::runtime_error("this GLib's keyfile backend reads no lock list (no \"defaults-dir\")");
        m_pBackend = G_SETTINGS_BACKEND(g_object_new(type, "filename", file.c_str(), "root-path", "/",
                                                     "defaults-dir", m_Dir.Dir().c_str(), nullptr));
    }
    ~CLockedSettingsBackend()
    {
        g_object_unref(m_pBackend);
    }
    CLockedSettingsBackend(const CLockedSettingsBackend&) = delete;
    CLockedSettingsBackend& operator=(const CLockedSettingsBackend&) = delete;

    GSettingsBackend* get() const { return m_pBackend; }

    /// Another settings object on the same backend, as another program would change the keys.
    Glib::RefPtr<Gio::Settings> Watch() const
    {
        return Glib::wrap(g_settings_new_with_backend(CAppSettings::kSchemaId, m_pBackend));
    }

    /// Whether the user's keyfile holds the key, that is whether a write reached it.
    bool Holds(const std::string& key) const
    {
        std::ifstream in(m_Dir.Path("keyfile"));
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return text.find('\n' + key + '=') != std::string::npos;
    }

    /// Where the schema's keys live in the backend's tree, e.g. "/org/keyslate/KeySlate/".
    static std::string SchemaPath()
    {
        Gio::init();
        return Gio::Settings::create(CAppSettings::kSchemaId)->property_path().get_value();
    }

private:
    CTempDir m_Dir{"keyslate-locked"};
    GSettingsBackend* m_pBackend = nullptr;
};
