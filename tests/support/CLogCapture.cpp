/*
 * Redirects g_Debug to a fresh temporary file for the object's lifetime and puts the previous file
 * and level back when it is destroyed.
 */
#include "CLogCapture.h"

#include <fstream>
#include <iterator>

// m_Dir is declared before m_sPath, so it is built first and its path is ready here; the old file
// and level are read before they are replaced.
CLogCapture::CLogCapture(LogLevel level)
    : m_sPath(m_Dir.Path("keyslate.log")), m_sOldFile(g_Debug.GetFileName()), m_nOldLevel(g_Debug.GetLogLevel())
{
    g_Debug.SetFileName(m_sPath);
    g_Debug.SetLogLevel(level);
}

CLogCapture::~CLogCapture()
{
    g_Debug.SetFileName(m_sOldFile);
    g_Debug.SetLogLevel(m_nOldLevel);
}

std::string CLogCapture::Text() const
{
    std::ifstream in(m_sPath);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
