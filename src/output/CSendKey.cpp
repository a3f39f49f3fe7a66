#include "output/CSendKey.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/CDebugLog.h"
#include "output/KeyEscape.h"

namespace {

// Bits the held set may carry; anything else names no key.
constexpr uint32_t kHeldBits = CKeyLayout::kModAlt | CKeyLayout::kModCtrl | CKeyLayout::kModShift |
                               CKeyLayout::kModLevel3 | CKeyLayout::kModLevel5 | CKeyLayout::kToggleNum |
                               CKeyLayout::kToggleCaps;

constexpr int kFirstKeyBit = 1;
// Every code a layout may put a character on, so that no chosen key is one the device lacks.
constexpr int kLastKeyBit = 255;
constexpr int kLedBits[] = {LED_NUML, LED_CAPSL, LED_SCROLLL};
constexpr const char* kDeviceName = "uinput-kbd";

// errno is taken before the logger runs, which may change it.
bool _OpenFailed(int line, int& error, const char* what)
{
    const int err = errno;
    error = err;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("uinput", "CSendKey", "Open", line).c_str(), "%s (code: %d)", what,
                          err);
    return false;
}

// The character a text character is typed as: Enter for a line feed (the Return key gives a
// carriage return), and 0 for control characters no key is meant for, carriage return among them.
char32_t _KeyChar(uint32_t ch)
{
    switch (ch) {
    case '\n':
        return '\r';
    case '\b':
    case '\t':
    case 0x1b:
        return ch;
    default:
        return ch < 0x20 || ch == 0x7f ? 0 : ch;
    }
}

bool _IsKeypadDigit(uint16_t code)
{
    return (code >= KEY_KP7 && code <= KEY_KP0) && code != KEY_KPMINUS && code != KEY_KPPLUS;
}

void _LogFallback(const CKeyLayout& layout, uint32_t ch, const char* how)
{
    if (!g_Debug.IsLoggable(LOG_INFO))
        return;
    char utf8[8] = {};
    g_unichar_to_utf8(ch, utf8);
    g_Debug.LogMsgFmt(LOG_INFO, "CSendKey", "\"%s\" (U+%04X) has no key of its own in the layout %s: typed %s",
                      utf8, ch, layout.Name().c_str(), how);
}

}  // namespace

CSendKey::CSendKey() : m_pLayout(CKeyLayout::Us()) {}

CSendKey::~CSendKey()
{
    Close();
}

bool CSendKey::Open()
{
    if (IsOpened())
        return true;

    // Close-on-exec: a program started from KeySlate must not inherit the power to type. Read
    // access lets the system's light changes reach us, which is how Caps Lock is known under
    // Wayland; a node writable only still types.
    CFileHandle device(::open(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (device.get() == -1 && (errno == EACCES || errno == EPERM))
        device.reset(::open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (device.get() == -1)
        return _OpenFailed(__LINE__, m_nOpenError, "Error opening /dev/uinput");

    // A device created without its key bits takes every event and types nothing, so a
    // refused bit fails the opening instead of every later key press passing for typed.
    bool capable = ::ioctl(device.get(), UI_SET_EVBIT, EV_KEY) >= 0;
    for (int code = kFirstKeyBit; capable && code <= kLastKeyBit; ++code)
        capable = ::ioctl(device.get(), UI_SET_KEYBIT, code) >= 0;
    // With lights of its own the keyboard is told the lock state like any other.
    capable = capable && ::ioctl(device.get(), UI_SET_EVBIT, EV_LED) >= 0;
    for (const int led : kLedBits)
        capable = capable && ::ioctl(device.get(), UI_SET_LEDBIT, led) >= 0;
    if (!capable || ::ioctl(device.get(), UI_SET_EVBIT, EV_SYN) < 0)
        return _OpenFailed(__LINE__, m_nOpenError, "Error set keys of uinput-kbd");

    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x5678;
    setup.id.version = 0;
    std::strncpy(setup.name, kDeviceName, UINPUT_MAX_NAME_SIZE - 1);
    setup.ff_effects_max = 0;
    if (::ioctl(device.get(), UI_DEV_SETUP, &setup) < 0)
        return _OpenFailed(__LINE__, m_nOpenError, "Error setup uinput-kbd");
    if (::ioctl(device.get(), UI_DEV_CREATE) < 0)
        return _OpenFailed(__LINE__, m_nOpenError, "Error create uinput-kbd");

    m_hDevice = std::move(device);
    m_nOpenError = 0;
    m_tCreated = _Now();
    _SleepMs(1);
    return true;
}

void CSendKey::Close()
{
    if (!IsOpened())
        return;
    // Lets the last key-up reach the listeners before the device disappears.
    _SleepMs(1);
    ::ioctl(m_hDevice.get(), UI_DEV_DESTROY);
    m_hDevice.close();
}

bool CSendKey::emit(int type, int code, int value)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(_Now() - m_tCreated).count();
    if (static_cast<int64_t>(m_nInitDelay) > elapsed)
        _SleepMs(static_cast<uint32_t>(m_nInitDelay - elapsed));

    input_event event{};
    timeval now{};
    ::gettimeofday(&now, nullptr);
    event.input_event_sec = now.tv_sec;
    event.input_event_usec = now.tv_usec;
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;

    ssize_t written;
    do {
        written = ::write(m_hDevice.get(), &event, sizeof(event));
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(sizeof(event)))
        return true;

    // The kernel takes whole events only, so a short write is as lost as a failed one.
    const int err = written < 0 ? errno : EIO;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("uinput", "CSendKey", "emit", __LINE__).c_str(),
                          "Error writing uinput-kbd (code: %d)", err);
    return false;
}

bool CSendKey::presskey(int code)
{
    // The release goes out even after a failed press, so that no key is left held.
    const bool pressed = presskey(code, true);
    const bool released = presskey(code, false);
    return pressed && released;
}

bool CSendKey::presskey(int code, bool down)
{
    bool ok = emit(EV_KEY, code, down ? 1 : 0);
    ok = emit(EV_SYN, SYN_REPORT, 0) && ok;
    const uint32_t pause = down ? m_nPressDelay : m_nReleaseDelay;
    if (pause != 0)
        _SleepMs(pause);
    return ok;
}

void CSendKey::SetLayout(std::shared_ptr<const CKeyLayout> layout)
{
    m_pLayout = layout ? std::move(layout) : CKeyLayout::Us();
}

void CSendKey::ReadLeds()
{
    if (!IsOpened())
        return;
    input_event event{};
    while (::read(m_hDevice.get(), &event, sizeof(event)) == static_cast<ssize_t>(sizeof(event))) {
        if (event.type != EV_LED || event.code >= 32)
            continue;
        m_fLedsSeen = true;
        if (event.value != 0)
            m_nLeds |= 1u << event.code;
        else
            m_nLeds &= ~(1u << event.code);
    }
}

std::optional<SKeyLocks> CSendKey::GetLedLocks() const
{
    if (!m_fLedsSeen)
        return std::nullopt;
    return SKeyLocks{(m_nLeds & (1u << LED_CAPSL)) != 0, (m_nLeds & (1u << LED_NUML)) != 0};
}

int CSendKey::_ModifierCode(uint32_t bit) const
{
    if (const uint16_t code = m_pLayout->ModifierKey(bit); code != 0)
        return code;
    // Raw key escapes name Alt, Ctrl and Shift even where a keymap has no key for them.
    switch (bit) {
    case kModAlt:
        return KEY_LEFTALT;
    case kModCtrl:
        return KEY_LEFTCTRL;
    case kModShift:
        return KEY_LEFTSHIFT;
    default:
        return 0;
    }
}

bool CSendKey::_AdjustModifiers(uint32_t wanted, uint32_t& mods)
{
    wanted &= kHeldBits;
    mods &= kHeldBits;
    for (const uint32_t bit : CKeyLayout::kModBits) {
        const bool want = (wanted & bit) != 0;
        if (((mods & bit) != 0) == want)
            continue;
        const int code = _ModifierCode(bit);
        if (code == 0)
            return false;
        // A toggled lock is let go by tapping it again; other modifiers are held down.
        const bool toggle = bit == CKeyLayout::kToggleNum || bit == CKeyLayout::kToggleCaps;
        // On failure the held set still tells which keys are down, so the caller can release them.
        if (!(toggle ? presskey(code) : presskey(code, want)))
            return false;
        mods ^= bit;
    }
    return true;
}

bool CSendKey::_Stroke(const CKeyLayout::SStroke& stroke, uint32_t& mods)
{
    return _AdjustModifiers(stroke.mods, mods) && presskey(stroke.code);
}

bool CSendKey::char_to_key(uint32_t ch, int& code, uint32_t& mods) const
{
    const char32_t keyChar = _KeyChar(ch);
    const CKeyLayout::SCharWay way = keyChar != 0 ? m_pLayout->Find(keyChar) : CKeyLayout::SCharWay{};
    if (way.way != CKeyLayout::EWay::Key)
        return false;
    code = way.key.code;
    mods = way.key.mods;
    return true;
}

bool CSendKey::emulate_char(uint32_t ch, uint32_t& mods)
{
    const char32_t keyChar = _KeyChar(ch);
    const CKeyLayout::SCharWay way = keyChar != 0 ? m_pLayout->Find(keyChar) : CKeyLayout::SCharWay{};
    switch (way.way) {
    case CKeyLayout::EWay::Key:
        return _Stroke(way.key, mods);
    case CKeyLayout::EWay::DeadKey:
        return _Stroke(way.dead, mods) && _Stroke(way.key, mods);
    default:
        return false;
    }
}

bool CSendKey::emulate_key(int code, uint32_t wanted, uint32_t& mods)
{
    // Only Alt, Ctrl and Shift have escape bits; the rest of what a character held is let go.
    if (!_AdjustModifiers(wanted & kModAll, mods))
        return false;
    return code == 0 || presskey(code);
}

bool CSendKey::emulate_uchar(uint32_t codepoint, uint32_t& mods)
{
    CKeyLayout::SUnicodeEntry entry;
    if (!m_pLayout->PlanUnicode(codepoint, entry))
        return false;
    // Each step stops at the first lost event: digits and Enter without the U before them
    // would type text and submit it in the target window. Control goes first once U is in, so
    // the input method takes the digits as the entry's; the digits' own modifiers stay held
    // to the end, as letting one go would end the entry early.
    if (!_Stroke(entry.u, mods))
        return false;
    for (const CKeyLayout::SStroke& digit : entry.digits)
        if (!_Stroke(digit, mods))
            return false;
    return _Stroke(entry.enter, mods);
}

bool CSendKey::pressU(uint32_t codepoint)
{
    uint32_t mods = 0;
    const bool ok = emulate_uchar(codepoint, mods);
    // Nobody else knows what is held, so it is let go even after a failure.
    const bool released = _AdjustModifiers(0, mods);
    return ok && released;
}

bool CSendKey::TypeShortcut(const SShortcut& shortcut)
{
    if (!Open())
        return false;
    int code = shortcut.fallbackCode;
    if (shortcut.ch != 0) {
        const CKeyLayout::SCharWay way = m_pLayout->Find(shortcut.ch);
        // The key itself, whatever level gives the character: the shortcut brings its own modifiers.
        if (way.way == CKeyLayout::EWay::Key)
            code = way.key.code;
    }
    uint32_t mods = 0;
    const bool pressed = emulate_key(code, shortcut.mods, mods);
    // Nobody else knows what is held, so it is let go even after a failure.
    const bool released = _AdjustModifiers(0, mods);
    return pressed && released;
}

bool CSendKey::TypeKey(const Glib::ustring& key, gunichar* untypable)
{
    if (untypable != nullptr)
        *untypable = 0;
    if (!Open())
        return false;
    const std::vector<SKeyStep> steps = ParseKeyText(key);
    // A card number with a character missing is a wrong number: nothing is typed unless all is.
    std::vector<CKeyLayout::EWay> ways;
    std::unordered_set<uint32_t> noted;
    for (const auto& step : steps) {
        if (step.kind != SKeyStep::Char)
            continue;
        const char32_t keyChar = _KeyChar(step.ch);
        const CKeyLayout::SCharWay way = keyChar != 0 ? m_pLayout->Find(keyChar) : CKeyLayout::SCharWay{};
        ways.push_back(way.way);
        if (keyChar != 0 && way.way == CKeyLayout::EWay::None) {
            if (untypable != nullptr)
                *untypable = step.ch;
            if (g_Debug.IsLoggable(LOG_WARNING)) {
                char utf8[8] = {};
                g_unichar_to_utf8(step.ch, utf8);
                g_Debug.LogMsgFmt(LOG_WARNING, "CSendKey", "\"%s\" (U+%04X) cannot be typed with the layout %s",
                                  utf8, step.ch, m_pLayout->Name().c_str());
            }
            return false;
        }
        if (!noted.insert(step.ch).second)
            continue;
        if (way.way == CKeyLayout::EWay::DeadKey)
            _LogFallback(*m_pLayout, step.ch, "with a dead key");
        else if (way.way == CKeyLayout::EWay::Unicode)
            _LogFallback(*m_pLayout, step.ch, "by its code (Ctrl+Shift+U)");
        else if (way.way == CKeyLayout::EWay::Key && _IsKeypadDigit(way.key.code) && step.ch >= '0' && step.ch <= '9')
            _LogFallback(*m_pLayout, step.ch, "on the keypad");
    }

    uint32_t mods = 0;
    std::size_t charIndex = 0;
    for (const auto& step : steps) {
        bool typed = true;
        switch (step.kind) {
        case SKeyStep::Char:
            switch (ways[charIndex++]) {
            case CKeyLayout::EWay::Key:
            case CKeyLayout::EWay::DeadKey:
                typed = emulate_char(step.ch, mods);
                break;
            case CKeyLayout::EWay::Unicode:
                typed = emulate_uchar(step.ch, mods);
                break;
            case CKeyLayout::EWay::None:
                break; // a control character without a key
            }
            break;
        case SKeyStep::Key:
            typed = emulate_key(static_cast<int>(step.value & 0xFF), (step.value >> 8) & 0xF, mods);
            break;
        case SKeyStep::Pause:
            _SleepMs(step.value);
            break;
        }
        if (!typed) {
            // A modifier left down would change every key the operator presses next.
            if (mods != 0)
                _AdjustModifiers(0, mods);
            return false;
        }
    }
    return mods == 0 || _AdjustModifiers(0, mods);
}

std::chrono::steady_clock::time_point CSendKey::_Now() const
{
    return std::chrono::steady_clock::now();
}

void CSendKey::_SleepMs(uint32_t ms)
{
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}
