/*
 * Shared fixtures for the format tests: the Em-Marine sample bytes, a CardUID builder, and a
 * one-shot Evaluate that compiles an expression list over given X bytes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CardTypes.h"
#include "format/CZParser.h"

// The Em-Marine card with series 123 and number 12345, least significant byte first.
inline const std::vector<uint8_t> kEmMarineX = {0x39, 0x30, 0x7B, 0x01, 0x00};

inline CardUID MakeUid(const std::vector<uint8_t>& bytes)
{
    CardUID uid;
    uid.length = static_cast<int8_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        uid.bytes[i] = bytes[i];
    return uid;
}

// A new parser per call, so registers start cleared; a Compile error propagates to the caller as
// CZParserException.
inline std::vector<int64_t> Evaluate(const std::string& params, const std::vector<uint8_t>& x = kEmMarineX)
{
    CZParser parser;
    parser.SetX(x.data(), x.size());
    parser.Compile(params);
    return parser.Evaluate();
}
