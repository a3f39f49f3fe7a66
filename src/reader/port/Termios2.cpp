/*
 * Sets up a serial line through the termios2 ioctls, which take any integer rate rather than only
 * the fixed Bxxx set.
 */
#include "Termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {

void _SetSpeed(termios2& t, unsigned int baud)
{
    // Both the output and the input speed fields (the latter shifted by IBSHIFT) switch to BOTHER,
    // so the kernel uses c_ispeed and c_ospeed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
}

} // namespace

int Termios2SetRaw(int fd, unsigned int baud, bool twoStopBits)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) < 0)
        return errno;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    t.c_oflag = 0;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHONL);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (twoStopBits)
        t.c_cflag |= CSTOPB;
    _SetSpeed(t, baud);
    t.c_cc[VTIME] = 0;
    // With VMIN and VTIME at 0, read returns at once with whatever is there.
    t.c_cc[VMIN] = 0;
    return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

bool Termios2SetSpeed(int fd, unsigned int baud)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) < 0)
        return false;
    _SetSpeed(t, baud);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool Termios2IsAlive(int fd)
{
    termios2 t{};
    return ::ioctl(fd, TCGETS2, &t) == 0;
}
