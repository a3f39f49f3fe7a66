#pragma once

#include <winscard.h>

/// Error line "<call> error <rv>" with the monitor's composed tag; the result as signed 32-bit decimal.
void Ccid_LogScError(const char* function, int line, const char* call, LONG rv);
/// Error line with the monitor's composed tag.
void Ccid_LogError(const char* function, int line, const char* text);
