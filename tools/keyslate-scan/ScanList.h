#pragma once

#include <csignal>

#include "ScanArgs.h"

/// Runs discovery as the window does on a profile without a saved port and prints the whole reader
/// list after every change, until `signals` or the time is up; converters are looked for when
/// `args.searchIp` says so. Returns the exit status.
int RunReaderList(const SScanArgs& args, const sigset_t& signals);
