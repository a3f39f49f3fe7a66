#pragma once

#include <string>

#include "core/CardTypes.h"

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
    bool help = false;
};

/// The port type words of the command line and of the reader list, by type; null for others.
const char* ScanPortTypeWord(PortType type);

/// Reads the command line; false with `error` set when it cannot be used. Exactly one of --port and
/// --list is needed, unless --help is given.
bool ParseScanArgs(int argc, char** argv, SScanArgs& args, std::string& error);
