#pragma once

#include <memory>

#include "settings/CAppSettings.h"
#include "store/CAppDatabase.h"

// The program's settings and formats database, made by the main window and used by it, its pages
// and its dialogs on the GUI thread. The libraries below the window are handed what they need.
extern std::unique_ptr<CAppSettings> g_AppSet;
extern std::unique_ptr<CAppDatabase> g_Db;
