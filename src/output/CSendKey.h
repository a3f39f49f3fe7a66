#pragma once

#include <chrono>
#include <cstdint>

#include <glibmm/ustring.h>

#include "core/CFileHandle.h"

/// Virtual keyboard on /dev/uinput: types text into whatever window has the focus.
/// GUI thread only. Every typing operation returns false when an event could not be
/// written, so a text that never reached the device is not taken for typed.
class CSendKey {
public:
    /// Modifier bits of the held set kept by the caller across one text.
    static constexpr uint32_t kModAlt = 1;
    static constexpr uint32_t kModCtrl = 2;
    static constexpr uint32_t kModShift = 4;
    static constexpr uint32_t kModAll = kModAlt | kModCtrl | kModShift;

    CSendKey() = default;
    CSendKey(const CSendKey&) = delete;
    CSendKey& operator=(const CSendKey&) = delete;
    virtual ~CSendKey();

    /// Creates the device unless it exists; true when it is open afterwards.
    bool Open();
    void Close();
    bool IsOpened() const { return m_hDevice.get() != -1; }

    void SetInitDelay(uint32_t ms) { m_nInitDelay = ms; }
    void SetPressDelay(uint32_t ms) { m_nPressDelay = ms; }
    void SetReleaseDelay(uint32_t ms) { m_nReleaseDelay = ms; }

    /// Writes one input event, held back until the init delay after creation has passed.
    bool emit(int type, int code, int value);
    bool presskey(int code);
    bool presskey(int code, bool down);
    bool downkey(int code) { return presskey(code, true); }
    bool upkey(int code) { return presskey(code, false); }

    /// False when the character has no key (nothing is typed) or a write failed;
    /// callers that skip keyless characters ask `char_to_key` first.
    bool emulate_char(uint32_t ch, uint32_t& mods);
    /// Types a code point through Ctrl+Shift+U, its hexadecimal digits and Enter.
    bool emulate_uchar(uint32_t codepoint, uint32_t& mods);
    /// Brings the held modifiers to `wanted`, then presses `code` unless it is 0.
    bool emulate_key(int code, uint32_t wanted, uint32_t& mods);
    /// Ctrl+Shift+U entry that holds and releases its own modifiers.
    bool pressU(uint32_t codepoint);

    static bool char_to_key(uint32_t ch, int& code, uint32_t& mods);

    /// Opens the device if needed and types a key text with its escapes (see ParseKeyText):
    /// characters without a key are skipped, modifiers still held at the end are released.
    /// False when the device cannot be opened or as soon as an event is lost.
    bool TypeKey(const Glib::ustring& key);

protected:
    // Time is reached only through these two, so that tests can run the device path on a fake clock.
    virtual std::chrono::steady_clock::time_point _Now() const;
    virtual void _SleepMs(uint32_t ms);

private:
    bool _AdjustModifiers(uint32_t wanted, uint32_t& mods);
    bool _TypeHexDigits(uint32_t codepoint);

    uint32_t m_nInitDelay = 100;
    uint32_t m_nPressDelay = 5;
    uint32_t m_nReleaseDelay = 5;
    CFileHandle m_hDevice;
    std::chrono::steady_clock::time_point m_tCreated{};
};
