#pragma once

#include <string>

#include "core/CardTypes.h"
#include "format/CKeyPattern.h"
#include "format/CZParser.h"

/// A format compiled once, to print the keys of many cards: the parameter trees and the split
/// pattern are kept, so that a card costs only evaluating and printing. Each Format gives what
/// FormatKey(pattern, params, uid) gives, errors included. Not for use by two threads at once.
class CCompiledFormat {
public:
    /// Throws CZParserException for the parameters, as FormatKey does. The pattern's errors come
    /// from Format, since some depend on the values.
    CCompiledFormat(const std::string& pattern, const std::string& params);
    // The trees point back at the parser for their registers, so the parser never moves.
    CCompiledFormat(const CCompiledFormat&) = delete;
    CCompiledFormat& operator=(const CCompiledFormat&) = delete;

    /// Replaces `out` with the key text of `uid`; throws CFormatKeyException, leaving no usable text.
    void Format(const CardUID& uid, std::string& out);
    std::string Format(const CardUID& uid);

    /// The number of parameter values each card gives.
    std::size_t GetValueCount() const { return m_Parser.GetTreeCount(); }

private:
    CZParser m_Parser;
    CKeyPattern m_Pattern;
};
