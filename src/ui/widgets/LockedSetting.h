#pragma once

#include <functional>
#include <string>

#include <gtkmm/widget.h>

/// What a control says of a setting an administrator has locked.
Glib::ustring LockedSettingReason();

/// Shows `widget` as set by the administrator while `locked`: insensitive, with the reason as its
/// tooltip. Its own tooltip and sensitivity come back once the lock is lifted. Returns `locked`.
bool ShowLocked(Gtk::Widget& widget, bool locked);

/// ShowLocked for every widget under `root` (itself included) whose name `locked` says is a
/// locked setting; the others named after settings are shown unlocked. Returns how many are locked.
int ShowLockedSettings(Gtk::Widget& root, const std::function<bool(const std::string& name)>& locked);
