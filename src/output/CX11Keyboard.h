#pragma once

#include <cstdint>
#include <string>

#include "output/CKeyLayout.h"
#include "output/XkbRefs.h"

struct xcb_connection_t;

/// What an X server's core keyboard types with at this moment.
struct SX11Keyboard {
    xkb_keymap* keymap = nullptr; ///< owned by CX11Keyboard, valid until its next Read
    uint64_t keymapSerial = 0;    ///< changes whenever the server's keymap was fetched again
    xkb_layout_index_t group = 0;
    SKeyLocks locks;
};

/// The X server's keymap, active group and locks through the XKB extension. The connection is
/// kept; the keymap is fetched again only after the server announced a new one, so reading the
/// group and locks for a typing job costs one round trip. One thread only.
class CX11Keyboard {
public:
    CX11Keyboard() = default;
    ~CX11Keyboard();
    CX11Keyboard(const CX11Keyboard&) = delete;
    CX11Keyboard& operator=(const CX11Keyboard&) = delete;

    /// False when `display` cannot be reached, has no XKB or its keymap cannot be read.
    bool Read(const std::string& display, xkb_context* context, SX11Keyboard& out);

private:
    bool _Connect(const std::string& display);
    void _Disconnect();
    bool _TakeEvents();

    xcb_connection_t* m_pConnection = nullptr;
    std::string m_sDisplay;
    int32_t m_nDevice = -1;
    uint8_t m_nFirstEvent = 0;
    XkbKeymapPtr m_pKeymap;
    uint64_t m_nSerial = 0;
};
