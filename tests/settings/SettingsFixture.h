#pragma once

#include <string>
#include <vector>

#include <giomm/init.h>
#include <giomm/settings.h>
#include <giomm/settingsschema.h>
#include <gtest/gtest.h>

#include "settings/CAppSettings.h"

/// Starts each test from the schema defaults of the process's GSettings backend and records
/// every key that is written, through a second settings object watching the same schema.
class SettingsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        Gio::init();
        m_pWatch = Gio::Settings::create(CAppSettings::kSchemaId);
        Glib::RefPtr<Gio::SettingsSchema> schema;
        m_pWatch->get_property("settings-schema", schema);
        for (const auto& key : schema->list_keys())
            m_pWatch->reset(key);
        Pump();
        m_pWatch->signal_changed().connect([this](const Glib::ustring& key) { m_Written.push_back(key); });
    }

    static void Pump()
    {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    /// Keys whose stored value changed since the last call (GSettings is silent about a
    /// write of the value already stored).
    std::vector<std::string> TakeWritten()
    {
        Pump();
        std::vector<std::string> r;
        r.swap(m_Written);
        return r;
    }

    /// The stored value of a key in GVariant text form ('text' for strings).
    std::string Stored(const char* key)
    {
        Glib::VariantBase v;
        m_pWatch->get_value(key, v);
        return v.print(false);
    }

    Glib::RefPtr<Gio::Settings> m_pWatch;
    std::vector<std::string> m_Written;
};

/// Records the masks delivered to it.
class CMaskRecorder : public CAppSettingsObserver {
public:
    void OnAppSettingsChanged(uint32_t mask) override { masks.push_back(mask); }
    std::vector<uint32_t> masks;
};

/// Every value of the object in one text, to compare two objects field by field.
std::string DescribeSettings(const CAppSettings& s);
