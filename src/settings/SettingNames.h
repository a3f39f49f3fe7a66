#pragma once

#include <array>
#include <string>

#include "core/CDebugLog.h"
#include "core/CardTypes.h"
#include "core/KeyNumber.h"
#include "settings/SettingsTypes.h"

// Names under which enumerated settings are stored; the index is the value
// (for edit_key_fmt and LogLevel the value minus one).
extern const std::array<const char*, 6> kPortTypeNames;
extern const std::array<const char*, 3> kTransMethodNames;
extern const std::array<const char*, 2> kPasteShortcutNames;
extern const std::array<const char*, 4> kEditKeyFmtNames;
extern const std::array<const char*, 4> kLogLevelNames;

// Each TryStrTo... matches the text exactly against its table and leaves the output
// unchanged when nothing matches. Each ...ToStr gives "" for a value outside its table.
bool TryStrToPortType(const std::string& text, PortType& value);
std::string PortTypeToStr(PortType value);
bool TryStrToMethod(const std::string& text, TransferMethod& value);
std::string MethodToStr(TransferMethod value);
bool TryStrToPasteShortcut(const std::string& text, PasteShortcut& value);
std::string PasteShortcutToStr(PasteShortcut value);
bool TryStrToEditKeyFormat(const std::string& text, edit_key_fmt& value);
std::string EditKeyFormatToStr(edit_key_fmt value);
bool TryStrToLogLevel(const std::string& text, LogLevel& value);
std::string LogLevelToStr(LogLevel value);
/// True when the text ends in at least one hex digit; the key is read from the end of the text.
bool TryStrToMfPKey(const std::string& text, MfPlusKey& value);
std::string MfPKeyToStr(const MfPlusKey& value);
bool TryStrToCardType(const std::string& text, CardType& value);
