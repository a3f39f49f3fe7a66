#pragma once

// The termios2 ioctls live in their own translation unit: <asm/termbits.h> clashes with <termios.h>.

/// Raw 8-bit transfer at any rate, no flow control, VMIN = VTIME = 0; 0, or the errno of the
/// ioctl that failed.
int Termios2SetRaw(int fd, unsigned int baud, bool twoStopBits);
/// Changes only the line speed; false when an ioctl fails.
bool Termios2SetSpeed(int fd, unsigned int baud);
/// True while the device still answers a settings read.
bool Termios2IsAlive(int fd);
