/*
 * Wraps a pseudo-terminal: the test keeps the master, and the slave path is handed to the code
 * under test. The master is non-blocking, so ReadNow drains only what is already buffered, and
 * Write retries until every byte is accepted. GetLine reads the settings the other side applied,
 * arbitrary rates included, through TCGETS2.
 */
#include "CPtyPair.h"

// Needs termios2 to see any rate; <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

CPtyPair::CPtyPair()
{
    // grantpt and unlockpt must follow posix_openpt before the slave can be opened; ptsname_r then
    // yields its path.
    m_nMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char path[128];
    if (m_nMaster < 0 || ::grantpt(m_nMaster) != 0 || ::unlockpt(m_nMaster) != 0 ||
        ::ptsname_r(m_nMaster, path, sizeof(path)) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    m_sSlave = path;
}

CPtyPair::~CPtyPair()
{
    CloseMaster();
}

std::vector<unsigned char> CPtyPair::ReadNow()
{
    std::vector<unsigned char> out;
    unsigned char buf[4096];
    for (;;) {
        // Ends on EAGAIN once the buffer is empty, on end of file or on any other error, returning
        // what was read; EINTR retries.
        const ssize_t n = ::read(m_nMaster, buf, sizeof(buf));
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return out;
    }
}

void CPtyPair::Write(const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_nMaster, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            throw std::runtime_error("write to the pty master failed");
    }
}

void CPtyPair::CloseMaster()
{
    if (m_nMaster != -1)
        ::close(m_nMaster);
    m_nMaster = -1;
}

bool CPtyPair::GetLine(SPtyLine& line) const
{
    termios2 t{};
    // On a pty master, the terminal ioctls act on the slave's settings, so this returns what the
    // program under test set.
    if (::ioctl(m_nMaster, TCGETS2, &t) != 0)
        return false;
    line.ispeed = t.c_ispeed;
    line.ospeed = t.c_ospeed;
    // Each flag becomes true when its bit is set in the matching field.
    line.cstopb = t.c_cflag & CSTOPB;
    line.crtscts = t.c_cflag & CRTSCTS;
    line.clocal = t.c_cflag & CLOCAL;
    line.cread = t.c_cflag & CREAD;
    line.icanon = t.c_lflag & ICANON;
    line.echo = t.c_lflag & ECHO;
    line.isig = t.c_lflag & ISIG;
    line.opost = t.c_oflag & OPOST;
    line.ixon = t.c_iflag & IXON;
    line.icrnl = t.c_iflag & ICRNL;
    line.vmin = t.c_cc[VMIN];
    line.vtime = t.c_cc[VTIME];
    return true;
}
