#pragma once

#include <string>

#include "CTempDir.h"
#include "core/CDebugLog.h"

/// Points the process-wide debug log at a fresh file for one test and restores it after.
class CLogCapture {
public:
    explicit CLogCapture(LogLevel level = LOG_DEBUG);
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    const std::string& Path() const { return m_sPath; }
    /// Everything logged so far.
    std::string Text() const;

private:
    CTempDir m_Dir{"keyslate-log"};
    std::string m_sPath;
    std::string m_sOldFile;
    LogLevel m_nOldLevel;
};
