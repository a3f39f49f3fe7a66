#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <glibmm/ustring.h>

/// What an output says of one key text it was given.
struct SOutputResult {
    bool ok = false;
    Glib::ustring message; ///< why not, as "Key:" shows it
};

/// One key text for an output.
struct SKeyJob {
    uint64_t ticket = 0;        ///< hands the result back to the attempt it belongs to
    Glib::ustring key;          ///< escapes kept when the output plays them, else decoded
    std::string keyboardLayout; ///< the "keyboard-layout" setting of the moment
};

/// Where key texts go: the keyboard, the clipboard. Every job handed to Put is reported exactly
/// once through the callback of SetOnDone, at once (from inside Put) or later, on the GUI thread.
class CKeyOutput {
public:
    using OnDone = std::function<void(uint64_t ticket, const SOutputResult& result)>;

    CKeyOutput() = default;
    CKeyOutput(const CKeyOutput&) = delete;
    CKeyOutput& operator=(const CKeyOutput&) = delete;
    virtual ~CKeyOutput() = default;

    void SetOnDone(OnDone done) { m_OnDone = std::move(done); }

    /// What "Where:" shows for this output; empty for the keyboard.
    virtual Glib::ustring Where() const = 0;
    /// True when the output acts on the escapes itself (keys, pauses); the others are given the
    /// text with its escapes decoded.
    virtual bool PlaysEscapes() const { return false; }
    /// Starts putting the text out. Throws only when nothing was started.
    virtual void Put(const SKeyJob& job) = 0;

protected:
    void ReportDone(uint64_t ticket, const SOutputResult& result)
    {
        if (m_OnDone)
            m_OnDone(ticket, result);
    }

private:
    OnDone m_OnDone;
};
