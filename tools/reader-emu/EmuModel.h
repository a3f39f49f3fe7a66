#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CardTypes.h"

namespace emu {

/// The command set a model speaks once it is identified. Pcsc: no serial line at all, the
/// emulator plays the card behind a PC/SC reader and speaks vpcd's card link.
enum class EmuProtocol { Text, Mifare, Kp24, Pcsc };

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

/// The serial model whose kRdModelNames entry is `name`, or nullptr.
const SEmuModel* FindEmuModel(const std::string& name);
/// Every serial model the emulator plays, in table order, for the help text.
const SEmuModel* EmuModels(std::size_t& count);
/// The PC/SC reader ("Q-7 MF CCID") whose card the emulator plays through vpcd. It has no serial
/// line and no info answer; pcscd names the reader.
const SEmuModel& PcscEmuModel();

} // namespace emu
