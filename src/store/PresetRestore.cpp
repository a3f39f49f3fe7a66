/*
 * Compares the stored formats with the built-in presets by title and writes the presets back.
 * PresetsToOverwrite lists the stored formats whose texts differ, so they can be confirmed first.
 * RestorePresets then overwrites or adds inside one database transaction.
 */
#include "store/PresetRestore.h"

#include "format/CPresetFormats.h"
#include "store/CAppDatabase.h"

std::vector<std::string> PresetsToOverwrite(const CAppDatabase& db)
{
    std::vector<std::string> titles;
    for (int i = 0; i < db.GetFormatCount(); ++i) {
        const auto format = db.GetFormat(i);
        // Only the first preset with a matching title is compared; the break ends the search
        // whether or not the texts differ.
        for (const SPresetFormat& preset : CPresetFormats::get_formats()) {
            if (format->GetTitle().raw() != preset.title.str())
                continue;
            if (format->GetPattern().raw() != preset.pattern.str() || format->GetParams().raw() != preset.params.str() ||
                format->GetDescription().raw() != preset.description.str())
                titles.push_back(format->GetTitle());
            break;
        }
    }
    return titles;
}

void RestorePresets(CAppDatabase& db)
{
    db.ChangeInTransaction([&db] {
        for (const SPresetFormat& preset : CPresetFormats::get_formats()) {
            const Glib::ustring title = preset.title.str();
            const int index = db.FindFormatByTitle(title);
            // A stored title is updated in place at its index; any other preset is appended.
            if (index >= 0)
                db.SetFormat(index, title, preset.description.str(), preset.pattern.str(), preset.params.str());
            else
                db.AddFormat(title, preset.description.str(), preset.pattern.str(), preset.params.str(), false);
        }
    });
}
