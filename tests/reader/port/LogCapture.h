/*
 * Redirects the global debug log to a temporary file at LOG_DEBUG for one scope and puts the
 * previous file name and level back when destroyed, so a test can read back what the code under
 * test logged.
 */
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/CDebugLog.h"

/// Points the process-wide log at a fresh file at debug level for one test and restores it after.
class CLogCapture {
public:
    CLogCapture()
    {
        char name[] = "/tmp/keyslate-port-log-XXXXXX";
        // mkstemp creates the file and fills in the XXXXXX; the descriptor is closed at once
        // because only the path is handed to the log.
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        m_sPath = name;
        m_sOldFile = g_Debug.GetFileName();
        m_nOldLevel = g_Debug.GetLogLevel();
        g_Debug.SetFileName(m_sPath);
        g_Debug.SetLogLevel(LOG_DEBUG);
    }
    ~CLogCapture()
    {
        g_Debug.SetFileName(m_sOldFile);
        g_Debug.SetLogLevel(m_nOldLevel);
        std::remove(m_sPath.c_str());
    }
    // Copies are deleted since two instances would restore the old log twice and remove the same
    // file.
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // Reads the whole file as it stands at the time of the call.
    std::string Text() const
    {
        std::ifstream in(m_sPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_sPath, m_sOldFile;
    // Holds the level to restore; the constructor always overwrites the default.
    LogLevel m_nOldLevel = LOG_OFF;
};
