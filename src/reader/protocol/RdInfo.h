#pragma once

#include <vector>

#include "core/CardTypes.h"

/// True when the answer to the info request "i" in `in` is complete.
bool Rd_CheckGetInfoResp(std::vector<unsigned char>& in);

/// Reads model, serial number, firmware version and build time from an info answer.
/// False when the serial number or the bracketed model code is missing. `buildTime` is set
/// only when the build date names at least a month, a day and a year.
bool Rd_ParseInfo(char const* text, ReaderModel& model, int& serial, unsigned int& version, long& buildTime);

/// The reader model of a model code (without the "MF-I" refinement).
ReaderModel RdModelCodeToModel(unsigned int code);
