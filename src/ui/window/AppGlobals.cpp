/*
 * Owning storage for the settings and database; null until the main window creates them.
 */
#include "ui/window/AppGlobals.h"

std::unique_ptr<CAppSettings> g_AppSet;
std::unique_ptr<CAppDatabase> g_Db;
