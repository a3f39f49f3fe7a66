/*
 * Converts enumerated settings to and from the names they are stored under, and Mifare Plus keys
 * to and from hex text. Each enum has a table of names. A lookup scans for an exact match and adds
 * the table's offset to the index found. The reverse subtracts the offset before indexing and
 * gives an empty string outside the table.
 */
#include "settings/SettingNames.h"

#include "core/Convert.h"

const std::array<const char*, 6> kPortTypeNames = {"unknown", "comport", "server", "client", "proxy", "ccid"};
const std::array<const char*, 3> kTransMethodNames = {"keyboard", "clipboard", "paste"};
const std::array<const char*, 2> kPasteShortcutNames = {"ctrl-v", "shift-insert"};
const std::array<const char*, 4> kEditKeyFmtNames = {"emmarine", "hid", "hex", "dec"};
const std::array<const char*, 4> kLogLevelNames = {"error", "warning", "info", "debug"};

namespace {

// A linear, case-sensitive, exact comparison that returns the first matching index, or -1 when
// none matches.
template <std::size_t N>
int _FindName(const std::array<const char*, N>& table, const std::string& text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (text == table[i])
            return static_cast<int>(i);
    return -1;
}

template <std::size_t N>
std::string _NameAt(const std::array<const char*, N>& table, int64_t index)
{
    // The bounds check is done in int64_t. A value that becomes negative after the offset is
    // subtracted (an edit_key_fmt or LogLevel of 0 gives -1) therefore yields "" instead of an
    // out-of-range read.
    if (index < 0 || index >= static_cast<int64_t>(N))
        return {};
    return table[static_cast<std::size_t>(index)];
}

// Looks the text up in a table whose first entry names `first`.
template <class T, std::size_t N>
bool _TryStrTo(const std::array<const char*, N>& table, const std::string& text, T& value, int first)
{
    const int i = _FindName(table, text);
    if (i < 0)
        return false;
    // With `first` 1, as for LogLevel, "error" at index 0 gives value 1 and "debug" at index 3
    // gives 4; on no match `value` is not written.
    value = static_cast<T>(i + first);
    return true;
}

} // namespace

bool TryStrToPortType(const std::string& text, PortType& value)
{
    return _TryStrTo(kPortTypeNames, text, value, 0);
}

std::string PortTypeToStr(PortType value)
{
    return _NameAt(kPortTypeNames, value);
}

bool TryStrToMethod(const std::string& text, TransferMethod& value)
{
    return _TryStrTo(kTransMethodNames, text, value, 0);
}

std::string MethodToStr(TransferMethod value)
{
    return _NameAt(kTransMethodNames, value);
}

bool TryStrToPasteShortcut(const std::string& text, PasteShortcut& value)
{
    return _TryStrTo(kPasteShortcutNames, text, value, 0);
}

std::string PasteShortcutToStr(PasteShortcut value)
{
    return _NameAt(kPasteShortcutNames, value);
}

bool TryStrToEditKeyFormat(const std::string& text, edit_key_fmt& value)
{
    return _TryStrTo(kEditKeyFmtNames, text, value, 1);
}

std::string EditKeyFormatToStr(edit_key_fmt value)
{
    return _NameAt(kEditKeyFmtNames, static_cast<int64_t>(value) - 1);
}

bool TryStrToLogLevel(const std::string& text, LogLevel& value)
{
    return _TryStrTo(kLogLevelNames, text, value, 1);
}

std::string LogLevelToStr(LogLevel value)
{
    return _NameAt(kLogLevelNames, static_cast<int64_t>(value) - 1);
}

bool TryStrToMfPKey(const std::string& text, MfPlusKey& value)
{
    MfPlusKey key;
    // The key is decoded into a local first, so `value` is left unchanged when HexToBinR reports
    // failure by returning 0.
    if (HexToBinR(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), key.data(), key.size()) == 0)
        return false;
    value = key;
    return true;
}

std::string MfPKeyToStr(const MfPlusKey& value)
{
    return BinToHexR(value.data(), value.size());
}

bool TryStrToCardType(const std::string& text, CardType& value)
{
    return _TryStrTo(kCardTypeNames, text, value, 0);
}
