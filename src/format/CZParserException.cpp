/*
 * Builds the exception a failed compile throws. The constructor composes its what() text from the
 * kind's translated message, adding FormatPosition's text unless the position is -1. It also keeps
 * the kind, position and offending token separately for callers that want them apart.
 */
#include "format/CZParserException.h"

#include <utility>

#include "core/i18n.h"
#include "format/FormatPosition.h"

namespace {

std::string _ComposeText(CZParserException::ErrorKind kind, int32_t position)
{
    std::string text = CZParserException::GetKindText(kind);
    if (position != -1)
        text += FormatPosition(position);
    return text;
}

} // namespace

// The text is composed in the initialiser because the base class is built first and takes the
// finished message.
CZParserException::CZParserException(ErrorKind kind, int32_t position, std::string token)
    : std::runtime_error(_ComposeText(kind, position)), m_nKind(kind), m_nPosition(position), m_sToken(std::move(token))
{
}

std::string CZParserException::GetKindText(ErrorKind kind)
{
    switch (kind) {
    case EK_UNKNOWN_KEYWORD:
        return _("Unknown keyword");
    case EK_UNEXPECTED_END:
        return _("Unexpected end of expression");
    case EK_UNKNOWN_SYMBOL:
        return _("Unknown symbol");
    case EK_EXPECTED_OPEN:
        return _("Expected '(' or '['");
    case EK_EXPECTED_CLOSE:
        return _("Expected ')' or ']'");
    case EK_BAD_SUFFIX:
        return _("Bad suffix on number");
    case EK_UNEXPECTED_OPERATOR:
        return _("Unexpected operator");
    case EK_TOO_DEEP:
        return _("Expression is nested too deeply");
    }
    // Reached only for a value outside the enumeration, which gets an empty message.
    return {};
}
