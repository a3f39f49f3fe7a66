#include "store/JournalTime.h"

#include <chrono>
#include <ctime>

namespace {

constexpr int64_t kMsPerSecond = 1000;

// Floors, so that a time before 1970 still falls into its own second.
std::time_t _Seconds(int64_t ms)
{
    return static_cast<std::time_t>(ms >= 0 ? ms / kMsPerSecond : -((-ms + kMsPerSecond - 1) / kMsPerSecond));
}

} // namespace

int64_t JournalNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t JournalDayStartMs(int64_t ms)
{
    const std::time_t seconds = _Seconds(ms);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Whether midnight itself was summer time is for mktime to find out.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local)) * kMsPerSecond;
}

std::string JournalTimeText(int64_t ms)
{
    const std::time_t seconds = _Seconds(ms);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}
