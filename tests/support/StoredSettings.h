#pragma once

#include <giomm/settings.h>
#include <giomm/settingsschema.h>

#include "settings/CAppSettings.h"

/// Every key of the program's schema back at its default in the store the test runs on, so that
/// no test sees another's values. Returns the store, for a test that changes keys itself.
inline Glib::RefPtr<Gio::Settings> ResetStoredSettings()
{
    auto store = Gio::Settings::create(CAppSettings::kSchemaId);
    for (const auto& key : store->property_settings_schema().get_value()->list_keys())
        store->reset(key);
    return store;
}
