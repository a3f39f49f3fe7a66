/*
 * Reads the X server's current keymap, active layout group and Caps/Num Lock state through XKB
 * over a cached xcb connection. Read reconnects when the display changes or the connection has an
 * error, and keeps the compiled keymap across calls. It fetches the keymap again only when an XKB
 * event arrived. Events are drained after each state query, so an announcement sent before the
 * reply forces one fresh fetch within the same call.
 */
#include "output/CX11Keyboard.h"

#include <cstdlib>

#include <xcb/xcb.h>
// The XKB protocol header names a structure field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include "core/CDebugLog.h"

CX11Keyboard::~CX11Keyboard()
{
    _Disconnect();
}

void CX11Keyboard::_Disconnect()
{
    if (m_pConnection != nullptr)
        xcb_disconnect(m_pConnection);
    // The keymap is dropped with the connection, so the next connect fetches it again and advances
    // the serial.
    m_pConnection = nullptr;
    m_pKeymap.reset();
}

bool CX11Keyboard::_Connect(const std::string& display)
{
    _Disconnect();
    m_sDisplay = display;
    // An empty display string lets xcb take the DISPLAY environment variable; xcb_connect returns
    // an object even on failure, so the error check decides.
    m_pConnection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(m_pConnection) != 0) {
        _Disconnect();
        return false;
    }
    // m_nFirstEvent receives the XKB base event code; every XKB event carries it, whatever its
    // kind.
    if (!xkb_x11_setup_xkb_extension(m_pConnection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_nFirstEvent,
                                     nullptr) ||
        (m_nDevice = xkb_x11_get_core_keyboard_device_id(m_pConnection)) < 0) {
        _Disconnect();
        return false;
    }
    // setxkbmap and the desktop's layout switcher announce a new keymap; nothing else is wanted.
    constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                   XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                   XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                   XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(m_pConnection, static_cast<xcb_xkb_device_spec_t>(m_nDevice), kEvents, 0, kEvents,
                          kMapParts, kMapParts, nullptr);
    xcb_flush(m_pConnection);
    return true;
}

bool CX11Keyboard::_TakeEvents()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_pConnection)) {
        // The top bit marks events sent through SendEvent and is masked off; any XKB event counts
        // as a change, since only map and new-keyboard events were selected.
        if ((event->response_type & 0x7f) == m_nFirstEvent)
            changed = true;
        std::free(event);
    }
    return changed;
}

bool CX11Keyboard::Read(const std::string& display, xkb_context* context, SX11Keyboard& out)
{
    if (m_pConnection == nullptr || display != m_sDisplay || xcb_connection_has_error(m_pConnection) != 0) {
        if (!_Connect(display))
            return false;
    }
    // At most two passes: a change seen on the first drops the keymap and fetches it once more,
    // while a change seen on the second is ignored and the just-fetched keymap is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_pKeymap) {
            m_pKeymap.reset(xkb_x11_keymap_new_from_device(context, m_pConnection, m_nDevice,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
            if (!m_pKeymap)
                return false;
            ++m_nSerial;
        }
        XkbStatePtr state(xkb_x11_state_new_from_device(m_pKeymap.get(), m_pConnection, m_nDevice));
        // A failed state query drops the connection, so the next Read reconnects from scratch.
        if (!state) {
            _Disconnect();
            return false;
        }
        // Events sent before the state reply are in by now: a keymap announced before this
        // job is the one it types with.
        if (_TakeEvents() && attempt == 0) {
            m_pKeymap.reset();
            continue;
        }
        out.keymap = m_pKeymap.get();
        out.keymapSerial = m_nSerial;
        out.group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
        out.locks.caps = xkb_state_led_name_is_active(state.get(), XKB_LED_NAME_CAPS) > 0;
        out.locks.num = xkb_state_led_name_is_active(state.get(), XKB_LED_NAME_NUM) > 0;
        return true;
    }
    return false;
}
