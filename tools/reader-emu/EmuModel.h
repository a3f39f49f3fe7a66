#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CardTypes.h"

namespace emu {

/// The command set a model speaks once it is identified.
enum class EmuProtocol { Text, Mifare, Kp24 };

/// One reader model the emulator can play.
struct SEmuModel {
    ReaderModel model;
    unsigned int code;        ///< model code written in brackets after the serial number
    EmuProtocol protocol;
    unsigned int powerOnBaud; ///< the rate the reader listens at after power-up
    bool temic;               ///< answers the "t57" commands
    bool reportsVersion;      ///< writes a "Software version:" line
    const char* infoName;     ///< first line of the info answer
};

/// The model whose kRdModelNames entry is `name`, or nullptr.
const SEmuModel* FindEmuModel(const std::string& name);
/// Every model the emulator plays, in table order, for the help text.
const SEmuModel* EmuModels(std::size_t& count);

} // namespace emu
