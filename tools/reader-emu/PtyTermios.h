#pragma once

// Kept apart because <asm/termbits.h> (termios2) cannot share a translation unit with <termios.h>.
namespace emu {

/// The output rate the program set on the slave, read through the master; 0 when unknown.
unsigned PtyLineRate(int masterFd);
/// Raw 8-bit transfer at `baud` with echo off, so that nothing the reader writes comes back
/// before the program has configured the line itself.
bool PtySetRaw(int masterFd, unsigned baud);

} // namespace emu
