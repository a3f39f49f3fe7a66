#pragma once

#include <ctime>

#include <glibmm/ustring.h>

#include "core/CardTypes.h"
#include "settings/SettingsTypes.h"

/// One attempt as the "Last transfer" frame shows it. Reader connections and disconnections are
/// recorded the same way, with an empty card.
struct STransferRecord {
    std::time_t time = 0;
    CardInfo card;
    Glib::ustring message; ///< why nothing was transferred; empty on success
    Glib::ustring key;     ///< as formatted for the keyboard, escapes decoded for the other outputs
    Glib::ustring where;   ///< the output's name; empty for the keyboard
    Glib::ustring hint = {}; ///< a failure: what the operator can do about it
    bool repeated = false;   ///< refused as the same card again soon after it was transferred
    TransferMethod method = TM_KEYBOARD; ///< the method in use when the attempt began
    Glib::ustring formatTitle = {};      ///< the format the key was made with; empty when none was
};
