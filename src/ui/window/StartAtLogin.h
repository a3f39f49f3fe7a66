#pragma once

#include <string>

namespace Gtk {
class Window;
}

/// Shows `window`, not shown yet, without taking the keyboard focus from the application in front:
/// minimised, and shown rather than presented.
void OpenWithoutFocus(Gtk::Window& window);

/// The command the desktop's autostart entry runs: this program with the autostart option. From
/// its build tree, the script that gives it the environment it needs there.
std::string StartAtLoginCommand();
