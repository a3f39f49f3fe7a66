/*
 * Move, close, reset and release for the descriptor owner; release hands the descriptor over
 * without closing it, and reset closes the old one.
 */
#include "CFileHandle.h"

#include <unistd.h>

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void CFileHandle::close()
{
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CFileHandle::reset(int fd)
{
    // The same descriptor passed again stays open.
    if (m_fd != -1 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

int CFileHandle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}
