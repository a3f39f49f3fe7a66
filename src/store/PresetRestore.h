#pragma once

#include <string>
#include <vector>

class CAppDatabase;

/// The titles of stored formats that putting the presets back would overwrite: a preset's title
/// holding other texts than the preset's, in list order. The operator changed these, so they are
/// asked about first.
std::vector<std::string> PresetsToOverwrite(const CAppDatabase& db);

/// Puts the presets back in one transaction: a preset whose title is stored overwrites that
/// format's texts (its favourite mark stays), the others are added. Throws as the database does;
/// nothing is stored then.
void RestorePresets(CAppDatabase& db);
