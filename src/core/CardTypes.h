#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "MyStatus.h"

/// A card identifier of up to 23 bytes, least significant byte first.
struct CardUID {
    static constexpr int kMaxLength = 23;

    int8_t length = 0;
    uint8_t bytes[kMaxLength] = {};

    bool operator==(const CardUID& other) const;
    bool operator!=(const CardUID& other) const { return !(*this == other); }
};

enum CardType : uint32_t {
    CT_NONE = 0,
    CT_EM_MARINE = 1,
    CT_HID = 2,
    CT_ICODE = 3,
    CT_COD433 = 4,
    CT_COD433_FIX = 5,
    CT_CAME = 6,
    CT_DALLAS = 7,
    CT_TEMIC = 8,
    CT_MF_ULTRALIGHT = 9,
    CT_MF_ULTRALIGHT_C = 10,
    CT_MF_MINI = 11,
    CT_MF_CLASSIC_1K = 12,
    CT_MF_CLASSIC_2K = 13,
    CT_MF_CLASSIC_4K = 14,
    CT_MF_PLUS = 15,
    CT_MF_PLUS_1K = 16,
    CT_MF_PLUS_2K = 17,
    CT_MF_PLUS_4K = 18,
    CT_SMART_MX_1K = 19,
    CT_SMART_MX_4K = 20,
    CT_MF_DESFIRE = 21,
    CT_MF_PROX = 22,
};
inline constexpr std::size_t kCardTypeCount = 23;
extern const std::array<const char*, kCardTypeCount> kCardTypeNames;

enum MfPlusType : uint32_t {
    MP_TYPE_NONE = 0,
    MP_TYPE_S = 1,
    MP_TYPE_X = 2,
    MP_TYPE_SE = 3,
    MP_TYPE_EV1 = 4,
    MP_TYPE_EV2 = 5,
};
extern const std::array<const char*, 6> kMpTypeNames;

/// Security level plus one: 0 means no level, 1 is SL0 ... 4 is SL3.
enum MfPlusSL : uint32_t {
    MP_SL_NONE = 0,
    MP_SL0 = 1,
    MP_SL1 = 2,
    MP_SL2 = 3,
    MP_SL3 = 4,
};

/// A 16-byte MIFARE Plus AES key.
using MfPlusKey = std::array<uint8_t, 16>;

/// One card event, copied by value between threads.
struct CardInfo {
    CardType type = CT_NONE;
    CardUID uid;
    uint32_t memorySize = 0;
    MfPlusSL plusSL = MP_SL_NONE;
    MfPlusType plusType = MP_TYPE_NONE;
    uint8_t data[16] = {};
    uint32_t dataSize = 0;
    MyStatus dataStatus = MY_NO_DATA;
};

/// The maker's PC/SC readers carry this in their names.
inline constexpr const char* kReaderMakerName = "Varnholt";

enum ReaderModel : uint32_t {
    RM_NONE = 0,
    RM_Q7_RD_ALL = 1,
    RM_Q7_USB_MF = 2,
    RM_Q7_USB_MFI = 3,
    RM_Q7_EHR = 4,
    RM_Q7_BASE = 5,
    RM_KP2400 = 6,
    RM_LATTICE3_RD_ALL = 7,
    RM_LATTICE3_NET = 8,
    RM_KP_Q7MF = 9,
    RM_LATTICE5 = 10,
    RM_LATTICE6 = 11,
    RM_Q7_MF_CCID = 12,
};
inline constexpr std::size_t kRdModelCount = 13;
extern const std::array<const char*, kRdModelCount> kRdModelNames;

enum PortType : uint32_t {
    PT_UNKNOWN = 0,
    PT_COMPORT = 1,
    PT_SERVER = 2,
    PT_CLIENT = 3,
    PT_PROXY = 4,
    PT_CCID = 5,
};

/// Hex of the valid bytes, last byte first ("%.2X" each).
std::string CardUidToStr(const CardUID& uid);
/// Reads the trailing run of hex digits of `text`; always succeeds.
bool TryStrToUid(const std::string& text, CardUID& uid);
/// "[%.4X] %.3u,%.5u": high part, series, number.
std::string EmMarineUidToStr(const CardUID& uid);
/// The card line of the last transfer: "type [hex] series,number", then the MIFARE Plus
/// variant and security level after four blanks when either is known.
std::string CardInfoToStr(const CardInfo& card);
/// "(%d) [%.*X] %.5u" of a Wiegand number of `bits` bits.
std::string HidUidToStr(const CardUID& uid, int bits);
/// The 8-byte Dallas 1-Wire ROM image of the identifier.
std::string CardUidToDallasStr(const CardUID& uid);
/// Dallas/Maxim 1-Wire CRC-8 of exactly 7 bytes.
uint8_t GetDallasCS(const uint8_t* bytes);
/// Dallas/Maxim 1-Wire CRC-8 of `count` bytes.
uint8_t GetDallasCS(const uint8_t* bytes, std::size_t count);
