/*
 * Writes a whole buffer to a non-blocking descriptor, waiting with poll whenever the kernel takes
 * no more.
 */
#include "CEmuTransport.h"

#include <unistd.h>

#include <cerrno>

namespace emu {

bool WriteAll(int fd, const uint8_t* data, std::size_t len, int timeoutMs)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // Reached on EAGAIN or a zero-byte write. False on timeout, poll failure, POLLERR or
        // POLLHUP, even if part of the data has already gone out.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

} // namespace emu
