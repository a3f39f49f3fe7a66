/*
 * Renders logged traffic one byte at a time so that secret bytes can be masked individually.
 */
#include "TrafficLog.h"

#include "core/CDebugLog.h"

namespace {

bool _IsSecret(std::size_t i, std::span<SSecretRange const> secrets)
{
    for (const SSecretRange& r : secrets)
        if (i >= r.from && i - r.from < r.count)
            return true;
    return false;
}

} // namespace

std::string EncodeTraffic(unsigned char const* data, std::size_t count, bool binary,
                          std::span<SSecretRange const> secrets)
{
    std::string out, one;
    for (std::size_t i = 0; i < count; ++i) {
        // Binary output puts a space after every four bytes.
        if (binary && i != 0 && i % 4 == 0)
            out += ' ';
        if (_IsSecret(i, secrets))
            out += "**";
        else if (binary)
            out += CDebugLog::EncodeLogBin(data + i, 1, one);
        else
            out += CDebugLog::EncodeLogText(data + i, 1, one);
    }
    return out;
}
