/*
 * Reads and sets the line settings of a pseudo-terminal through its master side using termios2,
 * which carries any baud rate as a plain number.
 */
#include "PtyTermios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace emu {

unsigned PtyLineRate(int masterFd)
{
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

bool PtySetRaw(int masterFd, unsigned baud)
{
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return false;
    // Input is taken byte for byte: no break handling, CR and LF translation, parity stripping or
    // software flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    t.c_oflag = 0;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHONL | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    // BOTHER in both the output field and the shifted input field makes the kernel use c_ispeed
    // and c_ospeed as numbers.
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    // With VMIN and VTIME at zero, reads return at once with whatever is waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(masterFd, TCSETS2, &t) == 0;
}

} // namespace emu
