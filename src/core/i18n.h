#pragma once

#include <libintl.h>

inline constexpr const char* kTextDomain = "keyslate";

// Explicit domain: libraries of the program may be used by tools that never call textdomain().
#ifndef _
#define _(text) dgettext(kTextDomain, text)
#endif
#ifndef N_
#define N_(text) (text)
#endif
