#pragma once

#include <memory>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

// Owning pointers for libxkbcommon objects. None of them may be shared between threads: each
// thread that compiles or inverts layouts keeps a context of its own.
struct SXkbUnref {
    void operator()(xkb_context* p) const { xkb_context_unref(p); }
    void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
    void operator()(xkb_state* p) const { xkb_state_unref(p); }
    void operator()(xkb_compose_table* p) const { xkb_compose_table_unref(p); }
    void operator()(xkb_compose_state* p) const { xkb_compose_state_unref(p); }
};
using XkbContextPtr = std::unique_ptr<xkb_context, SXkbUnref>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, SXkbUnref>;
using XkbStatePtr = std::unique_ptr<xkb_state, SXkbUnref>;
using XkbComposeTablePtr = std::unique_ptr<xkb_compose_table, SXkbUnref>;
using XkbComposeStatePtr = std::unique_ptr<xkb_compose_state, SXkbUnref>;

/// A context whose complaints go to the debug log instead of the terminal; null when the
/// library cannot make one.
XkbContextPtr NewXkbContext();

/// The compose table of the locale text input uses (LC_CTYPE), or of en_US.UTF-8 when that
/// locale has none; null when neither loads.
XkbComposeTablePtr NewComposeTable(xkb_context* context);
