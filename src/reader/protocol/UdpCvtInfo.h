#pragma once

#include <cstddef>
#include <cstdint>

#include <glibmm/ustring.h>

/// Network devices that answer the converter probe, by the model name they report.
enum ConverterModel : uint32_t {
    CM_NONE = 0,
    CM_N640IP = 5, ///< "N640IP-ALL", "N640IP-VCP", "N640IP-WEB"
    CM_N640_WEB = 6,
    CM_T4V_WEB = 7,
    CM_L_II_WF = 8,
    CM_L_VI_WF = 9,
    CM_T4V_WEB_BT = 10,
    CM_T4V_WF = 11,
    CM_L_II_EH_WEB = 12,
    CM_L_VI_EH_WEB = 13,
    CM_T4VWEB_MINI = 14,
    CM_L_VI_NFC_WF = 15,
};

/// The probe converters answer, sent with its terminating NUL (12 bytes).
inline constexpr char kCvtUdpRequest[] = "SEEK N640IP";
/// The UDP port converters listen on for the probe.
inline constexpr uint16_t kCvtUdpPort = 9000;

/// The model a converter's model name stands for (exact, case-sensitive); CM_NONE for others.
ConverterModel ConverterModelByName(const char* name, std::size_t length);

/// Reads a converter's answer to the probe, e.g.
/// "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:198.51.100.7 Lock:0".
/// False when the text lacks "-SW:" or, after the version, "SN". Every output is first set to its
/// default (model CM_NONE, serial -1, version 0, ports 0, addresses empty, lock -1), so a rejected
/// answer leaves nothing of an earlier one. A port that is not a decimal 16-bit number stays 0 (no
/// such line); "0.0.0.0" is passed on as it is.
bool ParseUdpCvtInfo(const char* text, ConverterModel& model, int& serial, unsigned int& version, uint16_t& port1,
                     uint16_t& port2, Glib::ustring& conn1, Glib::ustring& conn2, int& lock);
