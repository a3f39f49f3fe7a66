#include "format/CCompiledFormat.h"

CCompiledFormat::CCompiledFormat(const std::string& pattern, const std::string& params) : m_Pattern(pattern)
{
    m_Parser.Compile(params);
}

void CCompiledFormat::Format(const CardUID& uid, std::string& out)
{
    const int length = uid.length < 0 ? 0 : (uid.length > CardUID::kMaxLength ? CardUID::kMaxLength : uid.length);
    m_Parser.SetX(uid.bytes, static_cast<std::size_t>(length));
    // A fresh parser starts every key without registers; a kept one must forget the last card's.
    m_Parser.ClearRegisters();
    m_Pattern.Format(m_Parser.Evaluate(), out);
}

std::string CCompiledFormat::Format(const CardUID& uid)
{
    std::string out;
    Format(uid, out);
    return out;
}
