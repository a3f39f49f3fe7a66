#include "CcidLog.h"

#include <cstdint>

#include "core/CDebugLog.h"

namespace {

constexpr const char* kModule = "CCcidConnection";
constexpr const char* kFile = "CCcidConnection";

} // namespace

void Ccid_LogScError(const char* function, int line, const char* call, LONG rv)
{
    if (!g_Debug.IsLoggable(LOG_ERROR))
        return;
    // PC/SC results are 32-bit codes; LONG is wider here, so 0x8010001D would print as a large positive.
    const auto code = static_cast<int32_t>(static_cast<uint32_t>(rv));
    g_Debug.LogMsgFmt(LOG_ERROR, MakeLogTag(kModule, kFile, function, line).c_str(), "%s error %d", call,
                      static_cast<int>(code));
}

void Ccid_LogError(const char* function, int line, const char* text)
{
    if (g_Debug.IsLoggable(LOG_ERROR))
        g_Debug.LogMsg(LOG_ERROR, MakeLogTag(kModule, kFile, function, line).c_str(), text);
}
