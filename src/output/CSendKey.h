#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <glibmm/ustring.h>

#include "core/CFileHandle.h"
#include "output/CKeyLayout.h"

/// A key combination such as Ctrl+V: the modifiers (key escape bits) held around the key that
/// gives `ch` in the layout, or around the key at `fallbackCode` where the layout gives `ch` no
/// key of its own (applications match such shortcuts by that position too, as a Russian layout
/// shows), or where `ch` is 0.
struct SShortcut {
    uint32_t mods = 0;
    uint32_t ch = 0;
    int fallbackCode = 0;
};

/// The device the virtual keyboard is created on.
inline constexpr const char* kUinputPath = "/dev/uinput";

/// Virtual keyboard on /dev/uinput: types text into whatever window has the focus, through the
/// keys a keyboard layout gives each character. One thread at a time (the typing thread).
/// Every typing operation returns false when an event could not be written, so a text that never
/// reached the device is not taken for typed.
class CSendKey {
public:
    /// Modifier bits of the held set kept by the caller across one text (see CKeyLayout).
    static constexpr uint32_t kModAlt = CKeyLayout::kModAlt;
    static constexpr uint32_t kModCtrl = CKeyLayout::kModCtrl;
    static constexpr uint32_t kModShift = CKeyLayout::kModShift;
    /// The bits a key escape may name.
    static constexpr uint32_t kModAll = kModAlt | kModCtrl | kModShift;

    CSendKey();
    CSendKey(const CSendKey&) = delete;
    CSendKey& operator=(const CSendKey&) = delete;
    virtual ~CSendKey();

    /// Creates the device unless it exists; true when it is open afterwards.
    bool Open();
    /// The errno of the last Open that failed; 0 after one that succeeded.
    int OpenError() const { return m_nOpenError; }
    void Close();
    bool IsOpened() const { return m_hDevice.get() != -1; }
    /// The device's descriptor, readable when the system sets its lights; -1 when closed.
    int GetDeviceFd() const { return m_hDevice.get(); }

    void SetInitDelay(uint32_t ms) { m_nInitDelay = ms; }
    void SetPressDelay(uint32_t ms) { m_nPressDelay = ms; }
    void SetReleaseDelay(uint32_t ms) { m_nReleaseDelay = ms; }

    /// The layout characters are typed with; "us" until another is set.
    void SetLayout(std::shared_ptr<const CKeyLayout> layout);
    const CKeyLayout& GetLayout() const { return *m_pLayout; }

    /// Takes the light changes the system wrote to the device since the last call.
    void ReadLeds();
    /// Caps Lock and Num Lock as the system last showed them on this keyboard's lights; empty
    /// until it has shown any.
    std::optional<SKeyLocks> GetLedLocks() const;

    /// Writes one input event, held back until the init delay after creation has passed.
    bool emit(int type, int code, int value);
    bool presskey(int code);
    bool presskey(int code, bool down);
    bool downkey(int code) { return presskey(code, true); }
    bool upkey(int code) { return presskey(code, false); }

    /// Types a character the layout has a key or a dead key for. False when it has neither
    /// (nothing is typed) or a write failed.
    bool emulate_char(uint32_t ch, uint32_t& mods);
    /// Types a code point through Ctrl+Shift+U, its hexadecimal digits and Enter, all found
    /// through the layout. False when the layout cannot spell it (nothing is typed) or a write failed.
    bool emulate_uchar(uint32_t codepoint, uint32_t& mods);
    /// Brings the held modifiers to `wanted` (key escape bits only), then presses `code` unless it is 0.
    bool emulate_key(int code, uint32_t wanted, uint32_t& mods);
    /// Ctrl+Shift+U entry that holds and releases its own modifiers.
    bool pressU(uint32_t codepoint);

    /// The key and modifiers of a character the layout has a key of its own for.
    bool char_to_key(uint32_t ch, int& code, uint32_t& mods) const;

    /// Opens the device if needed and types a key text with its escapes (see ParseKeyText).
    /// Control characters without a key (carriage return among them) are skipped; a character
    /// the layout cannot type at all fails the text before anything is typed, and is put in
    /// `untypable`. Modifiers still held at the end are released. False when the device cannot
    /// be opened, a character cannot be typed, or as soon as an event is lost.
    bool TypeKey(const Glib::ustring& key, gunichar* untypable = nullptr);
    /// Opens the device if needed and presses the shortcut; the modifiers are let go afterwards.
    bool TypeShortcut(const SShortcut& shortcut);

protected:
    // Time is reached only through these two, so that tests can run the device path on a fake clock.
    virtual std::chrono::steady_clock::time_point _Now() const;
    virtual void _SleepMs(uint32_t ms);

private:
    bool _AdjustModifiers(uint32_t wanted, uint32_t& mods);
    bool _Stroke(const CKeyLayout::SStroke& stroke, uint32_t& mods);
    int _ModifierCode(uint32_t bit) const;

    uint32_t m_nInitDelay = 100;
    uint32_t m_nPressDelay = 5;
    uint32_t m_nReleaseDelay = 5;
    CFileHandle m_hDevice;
    int m_nOpenError = 0;
    std::chrono::steady_clock::time_point m_tCreated{};
    std::shared_ptr<const CKeyLayout> m_pLayout;
    uint32_t m_nLeds = 0;
    bool m_fLedsSeen = false;
};
