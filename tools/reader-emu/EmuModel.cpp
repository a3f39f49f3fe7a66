#include "EmuModel.h"

#include <array>

namespace emu {

namespace {

// The Lattice V reports no version and is not supported by KeySlate; it is here so that the
// "model not supported" path can be tried as well.
const std::array<SEmuModel, 11> kEmuModels = {{
    {RM_Q7_RD_ALL, 0x0301, EmuProtocol::Text, 9600, true, true, "Q-7 RD_ALL"},
    {RM_Q7_EHR, 0x0302, EmuProtocol::Text, 9600, true, true, "Q-7 EHR"},
    {RM_Q7_BASE, 0x0303, EmuProtocol::Text, 9600, false, true, "Q-7 Base"},
    {RM_LATTICE3_RD_ALL, 0x0501, EmuProtocol::Text, 9600, false, true, "Lattice III Rd-All"},
    {RM_LATTICE5, 0x0802, EmuProtocol::Text, 9600, false, false, "Lattice V"},
    {RM_Q7_USB_MF, 0x0811, EmuProtocol::Mifare, 9600, false, true, "Q-7 USB MF"},
    // The MF-I shares the MF's code; the "MF-I" in its name is what tells them apart.
    {RM_Q7_USB_MFI, 0x0811, EmuProtocol::Mifare, 9600, false, true, "Q-7 USB MF-I"},
    {RM_KP2400, 0x0821, EmuProtocol::Kp24, 115200, false, true, "KP-2400"},
    {RM_LATTICE3_NET, 0x0903, EmuProtocol::Mifare, 9600, false, true, "Lattice III Net"},
    {RM_KP_Q7MF, 0x0F11, EmuProtocol::Mifare, 9600, false, true, "KP-Q-7MF"},
    {RM_LATTICE6, 0x20496, EmuProtocol::Mifare, 9600, false, true, "Lattice-VI (NFC K Net)"},
}};

const SEmuModel kPcscModel = {RM_Q7_MF_CCID, 0, EmuProtocol::Pcsc, 0, false, false, "Q-7 MF CCID"};

} // namespace

const SEmuModel& PcscEmuModel()
{
    return kPcscModel;
}

const SEmuModel* FindEmuModel(const std::string& name)
{
    for (const SEmuModel& m : kEmuModels)
        if (name == kRdModelNames[m.model])
            return &m;
    return nullptr;
}

const SEmuModel* EmuModels(std::size_t& count)
{
    count = kEmuModels.size();
    return kEmuModels.data();
}

} // namespace emu
