#pragma once

#include <string>

/// The command the desktop's autostart entry runs: this program with the autostart option. From
/// its build tree, the script that gives it the environment it needs there.
std::string StartAtLoginCommand();
