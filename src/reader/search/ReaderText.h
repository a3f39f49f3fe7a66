#pragma once

#include <glibmm/ustring.h>

#include "reader/search/SReader.h"

/// What is known of a reader, as the port list shows it: model, " s/n: N", " fw: X.Y.Z"; empty
/// when nothing is known.
Glib::ustring GetReaderInfoStr(const SReader& reader);

/// One item of the port list: the port name, " - " and what is known of its reader.
Glib::ustring GetPortListItem(const SReader& reader);
