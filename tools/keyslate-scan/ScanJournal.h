#pragma once

#include "ScanArgs.h"

/// Prints the transfer journal at `args.journal` on standard output, newest first: a table, or CSV
/// with `args.csv` (its fields escaped as the table's when standard output is a terminal). The
/// file is opened read-only and as it is, so that a journal the window is writing can be read.
/// Returns the exit status: 0, or 1 with the reason on standard error.
int RunJournal(const SScanArgs& args);
