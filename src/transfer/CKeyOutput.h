#pragma once

#include <functional>
#include <string>

#include <glibmm/ustring.h>

#include "settings/SettingsTypes.h"

/// What an output says of one key text it was given.
struct SOutputResult {
    bool ok = false;
    Glib::ustring message; ///< why not, as "Key:" shows it
    Glib::ustring hint = {}; ///< what the operator can do about it; empty when nothing
};

/// One key text for an output, with the settings of the moment the outputs need.
struct SKeyJob {
    Glib::ustring key;          ///< escapes kept when the output plays them, else decoded
    std::string keyboardLayout; ///< the "keyboard-layout" setting
    PasteShortcut pasteShortcut = PS_CTRL_V;
};

/// Where key texts go: the keyboard, the clipboard, a paste. Every job handed to Put is
/// reported exactly once through its `done`, at once (from inside Put) or later, always on the
/// GUI thread.
class CKeyOutput {
public:
    using Done = std::function<void(const SOutputResult& result)>;

    CKeyOutput() = default;
    CKeyOutput(const CKeyOutput&) = delete;
    CKeyOutput& operator=(const CKeyOutput&) = delete;
    virtual ~CKeyOutput() = default;

    /// What "Where:" shows for this output; empty for the keyboard.
    virtual Glib::ustring Where() const = 0;
    /// True when the output acts on the escapes itself (keys, pauses); the others are given the
    /// text with its escapes decoded.
    virtual bool PlaysEscapes() const { return false; }
    /// Starts putting the text out. Throws only when nothing was started, and then never calls `done`.
    virtual void Put(const SKeyJob& job, Done done) = 0;
    /// Drops every job not yet begun, without calling their `done`; one already begun may still
    /// report, and is then no longer waited for.
    virtual void Cancel() = 0;
};
