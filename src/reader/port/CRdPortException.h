#pragma once

#include "core/MyStatus.h"

/// A failure of the port itself; owners close the port when they catch one.
class CRdPortException : public CMyException {
public:
    /// `systemError`: the errno the system refused with, 0 when the failure is not the system's;
    /// it names the reason ("No such file or directory") that the status alone hides.
    explicit CRdPortException(MyStatus status, int systemError = 0) : CMyException(status), m_nSystemError(systemError)
    {
    }
    int systemError() const noexcept { return m_nSystemError; }

private:
    int m_nSystemError;
};
