#pragma once

#include <cstddef>
#include <vector>

#include "core/CardTypes.h"

/// Who a reader says it is in its answer to the info request "i".
struct SReaderIdentity {
    ReaderModel model = RM_NONE;
    int serial = -1;
    unsigned int version = 0;
    long buildTime = 0;

    bool operator==(const SReaderIdentity&) const = default;
};

/// Line speeds of serial readers: the info request goes first at kRdIdentBaud; a KP2400, and a Q7
/// that does not answer at that speed, talk at kRdFastBaud.
inline constexpr unsigned int kRdIdentBaud = 9600;
inline constexpr unsigned int kRdFastBaud = 115200;

/// Input kept while an info answer is awaited; the whole answer is a few hundred bytes.
inline constexpr std::size_t kRdInfoMaxInput = 4096;

/// True when the answer to the info request "i" in `in` is complete. Incomplete input longer
/// than kRdInfoMaxInput loses its oldest bytes first, so a device that never answers cannot
/// grow it or make every look longer.
bool Rd_CheckGetInfoResp(std::vector<unsigned char>& in);

/// Reads model, serial number, firmware version and build time from an info answer.
/// False when the serial number or the bracketed model code is missing. `buildTime` is set
/// only when the build date names at least a month, a day and a year.
bool Rd_ParseInfo(char const* text, ReaderModel& model, int& serial, unsigned int& version, long& buildTime);

enum class EInfoAnswer {
    Incomplete, ///< nothing taken: the answer is still coming
    Read,       ///< taken and read into the identity
    Unreadable, ///< taken, but it names no serial number or model code
};

/// Takes a complete info answer out of `in`, which is then empty, and reads it into `identity`
/// (left alone unless Read). The two threads that ask readers who they are share it.
EInfoAnswer Rd_TakeInfo(std::vector<unsigned char>& in, SReaderIdentity& identity);

/// The reader model of a model code (without the "MF-I" refinement).
ReaderModel RdModelCodeToModel(unsigned int code);
