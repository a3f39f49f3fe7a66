/*
 * Forwards to the two formatters: plain values go through a parsed key pattern, while an
 * identifier goes through a format compiled from pattern and parameters.
 */
#include "format/FormatKey.h"

#include "format/CCompiledFormat.h"
#include "format/CKeyPattern.h"

std::string FormatKey(const std::string& pattern, const std::vector<int64_t>& values)
{
    return CKeyPattern(pattern).Format(values);
}

std::string FormatKey(const std::string& pattern, const std::string& params, const CardUID& uid)
{
    return CCompiledFormat(pattern, params).Format(uid);
}
