#pragma once

#include <string>

#include "core/CardTypes.h"
#include "store/SJournalEntry.h"

/// What the operator asked keyslate-scan for.
struct SScanArgs {
    PortType portType = PT_UNKNOWN;
    std::string portName;
    ReaderModel model = RM_NONE;
    /// Run time in seconds; 0 runs until a signal ends it.
    unsigned int seconds = 0;
    /// List the readers discovery finds instead of watching one port.
    bool list = false;
    /// Look for network converters in this run, whatever the settings say.
    bool searchIp = false;
    /// Print the transfer journal at this path instead of watching readers.
    std::string journal;
    /// With --journal: CSV on standard output instead of a table.
    bool csv = false;
    /// With --journal: only today's rows (the filter's time is set when the journal is read).
    bool today = false;
    /// With --journal: which rows; sinceMs is left to `today`.
    SJournalFilter filter;
    bool help = false;
};

/// The port type words of the command line and of the reader list, by type; null for others.
const char* ScanPortTypeWord(PortType type);

/// Reads the command line; false with `error` set when it cannot be used. Exactly one of --port,
/// --list and --journal is needed, unless --help is given.
bool ParseScanArgs(int argc, char** argv, SScanArgs& args, std::string& error);
