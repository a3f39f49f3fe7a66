#include "output/CSendKey.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/CDebugLog.h"
#include "output/KeyEscape.h"

namespace {

constexpr uint16_t Shifted(int code) { return static_cast<uint16_t>((CSendKey::kModShift << 8) | code); }

// US layout: low byte the key code, high byte the modifiers the character needs.
constexpr std::array<uint16_t, 128> MakeCharToKeyMap()
{
    std::array<uint16_t, 128> map{};
    map['\b'] = KEY_BACKSPACE;
    map['\t'] = KEY_TAB;
    map['\n'] = KEY_ENTER;
    map[27] = KEY_ESC;
    map[' '] = KEY_SPACE;

    constexpr int kLetters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                  KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                  KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    for (int i = 0; i < 26; ++i) {
        map['a' + i] = static_cast<uint16_t>(kLetters[i]);
        map['A' + i] = Shifted(kLetters[i]);
    }

    constexpr int kDigits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    for (int i = 0; i < 10; ++i)
        map['0' + i] = static_cast<uint16_t>(kDigits[i]);
    // '*' is not here: it goes to the keypad so that it needs no Shift.
    constexpr char kShiftedDigits[] = "!@#$%^&()";
    constexpr int kShiftedDigitKeys[] = {KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_9, KEY_0};
    for (int i = 0; i < 9; ++i)
        map[static_cast<unsigned char>(kShiftedDigits[i])] = Shifted(kShiftedDigitKeys[i]);
    map['*'] = KEY_KPASTERISK;

    struct Pair {
        char plain, shifted;
        int code;
    };
    constexpr Pair kPairs[] = {
        {'-', '_', KEY_MINUS},      {'=', '+', KEY_EQUAL},      {'[', '{', KEY_LEFTBRACE},
        {']', '}', KEY_RIGHTBRACE}, {'\\', '|', KEY_BACKSLASH}, {';', ':', KEY_SEMICOLON},
        {'\'', '"', KEY_APOSTROPHE}, {'`', '~', KEY_GRAVE},     {',', '<', KEY_COMMA},
        {'.', '>', KEY_DOT},
    };
    for (const Pair& p : kPairs) {
        map[static_cast<unsigned char>(p.plain)] = static_cast<uint16_t>(p.code);
        map[static_cast<unsigned char>(p.shifted)] = Shifted(p.code);
    }
    map['/'] = KEY_SLASH;
    // A key of its own, so that '?' does not depend on where the layout puts Shift+Slash.
    map['?'] = KEY_QUESTION;
    return map;
}

constexpr std::array<uint16_t, 128> kCharToKeyMap = MakeCharToKeyMap();

struct Modifier {
    uint32_t bit;
    int code;
};
// The order in which modifiers are pressed and released.
constexpr Modifier kModifiers[] = {
    {CSendKey::kModAlt, KEY_LEFTALT},
    {CSendKey::kModCtrl, KEY_LEFTCTRL},
    {CSendKey::kModShift, KEY_LEFTSHIFT},
};

constexpr int kFirstKeyBit = 1;
constexpr int kLastKeyBit = 245;
constexpr const char* kDeviceName = "uinput-kbd";

// errno is taken before the logger runs, which may change it.
bool _OpenFailed(int line, const char* what)
{
    const int err = errno;
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag("uinput", "CSendKey", "Open", line).c_str(), "%s (code: %d)", what,
                          err);
    return false;
}

}  // namespace

CSendKey::~CSendKey()
{
    Close();
}

bool CSendKey::Open()
{
    if (IsOpened())
        return true;

    // Close-on-exec: a program started from KeySlate must not inherit the power to type.
    CFileHandle device(::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (device.get() == -1)
        return _OpenFailed(__LINE__, "Error opening /dev/uinput");

    // A device created without its key bits takes every event and types nothing, so a
    // refused bit fails the opening instead of every later key press passing for typed.
    bool capable = ::ioctl(device.get(), UI_SET_EVBIT, EV_KEY) >= 0;
    for (int code = kFirstKeyBit; capable && code <= kLastKeyBit; ++code)
        capable = ::ioctl(device.get(), UI_SET_KEYBIT, code) >= 0;
    if (!capable || ::ioctl(device.get(), UI_SET_EVBIT, EV_SYN) < 0)
        return _OpenFailed(__LINE__, "Error set keys of uinput-kbd");

    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1234;
    setup.id.product = 0x5678;
    setup.id.version = 0;
    std::strncpy(setup.name, kDeviceName, UINPUT_MAX_NAME_SIZE - 1);
    setup.ff_effects_max = 0;
    if (::ioctl(device.get(), UI_DEV_SETUP, &setup) < 0)
        return _OpenFailed(__LINE__, "Error setup uinput-kbd");
    if (::ioctl(device.get(), UI_DEV_CREATE) < 0)
        return _OpenFailed(__LINE__, "Error create uinput-kbd");

    m_hDevice = std::move(device);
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

bool CSendKey::_AdjustModifiers(uint32_t wanted, uint32_t& mods)
{
    // Bits outside the three modifiers name no key and must not stick in the held set.
    wanted &= kModAll;
    mods &= kModAll;
    if (mods == wanted)
        return true;
    for (const Modifier& m : kModifiers) {
        const bool want = (wanted & m.bit) != 0;
        if (((mods & m.bit) != 0) == want)
            continue;
        // On failure the held set still tells which keys are down, so the caller can release them.
        if (!presskey(m.code, want))
            return false;
        mods ^= m.bit;
    }
    return true;
}

bool CSendKey::char_to_key(uint32_t ch, int& code, uint32_t& mods)
{
    if (ch >= kCharToKeyMap.size() || kCharToKeyMap[ch] == 0)
        return false;
    code = kCharToKeyMap[ch] & 0xFF;
    mods = kCharToKeyMap[ch] >> 8;
    return true;
}

bool CSendKey::emulate_char(uint32_t ch, uint32_t& mods)
{
    int code = 0;
    uint32_t wanted = 0;
    if (!char_to_key(ch, code, wanted))
        return false;
    if (!_AdjustModifiers(wanted, mods))
        return false;
    return code == 0 || presskey(code);
}

bool CSendKey::emulate_key(int code, uint32_t wanted, uint32_t& mods)
{
    if (!_AdjustModifiers(wanted, mods))
        return false;
    return code == 0 || presskey(code);
}

bool CSendKey::_TypeHexDigits(uint32_t codepoint)
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%.4x", codepoint);
    for (const char* p = digits; *p != '\0'; ++p) {
        if (!presskey(kCharToKeyMap[static_cast<unsigned char>(*p)] & 0xFF))
            return false;
    }
    return presskey(KEY_ENTER);
}

bool CSendKey::emulate_uchar(uint32_t codepoint, uint32_t& mods)
{
    // Each step stops at the first lost event: digits and Enter without the U before them
    // would type text and submit it in the target window.
    if (mods != (kModCtrl | kModShift)) {
        if ((mods & kModAlt) != 0) {
            if (!presskey(KEY_LEFTALT, false))
                return false;
            mods &= ~kModAlt;
        }
        if ((mods & kModCtrl) == 0) {
            if (!presskey(KEY_LEFTCTRL, true))
                return false;
            mods |= kModCtrl;
        }
        if ((mods & kModShift) == 0) {
            if (!presskey(KEY_LEFTSHIFT, true))
                return false;
            mods |= kModShift;
        }
        mods = kModCtrl | kModShift;
    }
    if (!presskey(KEY_U))
        return false;
    if (!_AdjustModifiers(0, mods))
        return false;
    return _TypeHexDigits(codepoint);
}

bool CSendKey::pressU(uint32_t codepoint)
{
    bool ok = downkey(KEY_LEFTCTRL) && downkey(KEY_LEFTSHIFT) && presskey(KEY_U);
    // Nobody else knows these two are held, so they are let go even after a failure.
    const bool shiftUp = upkey(KEY_LEFTSHIFT);
    const bool ctrlUp = upkey(KEY_LEFTCTRL);
    ok = ok && shiftUp && ctrlUp;
    return ok && _TypeHexDigits(codepoint);
}

bool CSendKey::TypeKey(const Glib::ustring& key)
{
    if (!Open())
        return false;
    uint32_t mods = 0;
    for (const auto& step : ParseKeyText(key)) {
        bool typed = true;
        switch (step.kind) {
        case SKeyStep::Char:
            if (step.ch > 127) {
                typed = emulate_uchar(step.ch, mods);
            } else {
                int code = 0;
                uint32_t charMods = 0;
                // Characters without a key (a carriage return among them) are skipped, not reported.
                if (char_to_key(step.ch, code, charMods))
                    typed = emulate_char(step.ch, mods);
            }
            break;
        case SKeyStep::Key:
            typed = emulate_key(static_cast<int>(step.value & 0xFF), (step.value >> 8) & 0xF, mods);
            break;
        case SKeyStep::Pause:
            _SleepMs(step.value);
            break;
        }
        if (!typed)
            return false;
    }
    return mods == 0 || emulate_key(0, 0, mods);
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
