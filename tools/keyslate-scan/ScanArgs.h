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
};

/// Reads the command line; false with `error` set when it cannot be used.
bool ParseScanArgs(int argc, char** argv, SScanArgs& args, std::string& error);
