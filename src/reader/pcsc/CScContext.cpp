/*
 * Move-only owner of a PC/SC context: Attach releases the old handle unless it is the same one,
 * Detach hands it out unreleased, and Close releases and zeroes it.
 */
#include "CScContext.h"

CScContext& CScContext::operator=(CScContext&& other) noexcept
{
    if (this != &other)
        Attach(other.Detach());
    return *this;
}

void CScContext::Attach(SCARDCONTEXT context)
{
    if (context != m_hContext)
        Close();
    m_hContext = context;
}

SCARDCONTEXT CScContext::Detach()
{
    const SCARDCONTEXT context = m_hContext;
    m_hContext = 0;
    return context;
}

void CScContext::Close()
{
    if (m_hContext != 0)
        SCardReleaseContext(m_hContext);
    m_hContext = 0;
}
