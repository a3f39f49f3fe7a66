/*
 * Builds the message once, at construction: the translated text of the kind, then the formatted
 * position, except for -1, which marks an error tied to no single place in the pattern.
 */
#include "format/CFormatKeyException.h"

#include "core/i18n.h"
#include "format/FormatPosition.h"

CFormatKeyException::CFormatKeyException(ErrorKind kind, int32_t position)
    : m_nKind(kind), m_nPosition(position), m_sMessage(GetKindText(kind))
{
    if (position != -1)
        m_sMessage += FormatPosition(position);
}

std::string CFormatKeyException::GetKindText(ErrorKind kind)
{
    switch (kind) {
    case FK_NOT_ENOUGH_PARAMS:
        return _("Not enough parameters");
    case FK_TYPE_NOT_SUPPORTED:
        return _("The parameter type is not supported");
    case FK_FIELD_TOO_WIDE:
        return _("The width or precision is too large");
    case FK_KEY_TOO_LONG:
        return _("The key is longer than 4096 bytes");
    }
    // An ErrorKind outside the four listed kinds gives an empty text.
    return {};
}
