#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/CardTypes.h"
#include "core/MyStatus.h"

/// Command codes of the Mifare-reader binary frame.
enum MifCmd : unsigned char {
    MIF_SIGN = 0x20,
    MIF_RESET1356 = 0x23,
    MIF_POWER_OFF = 0x24,
    MIF_SET_ASCII_MODE = 0x2F,
    MIF_HALT = 0x43,
    MIF_RAS = 0x45,
    MIF_RR = 0x46,
    MIF_RATS = 0x48,
    MIF_AUTH = 0x50,
    MIF_READ16 = 0x51,
    MIF_AUTH_PLUS = 0x60,
    MIF_READ16_PLUS = 0x61,
    MIF_ISO_MP4 = 0x6E,
};

inline constexpr unsigned char kMifStart = 0x02;
/// Command echo of a response whose checksum the reader leaves unset.
inline constexpr unsigned char kMifNoChecksum = 0x23;
inline constexpr unsigned char kMifStatusOk = 0x55;
inline constexpr int kMifMaxData = 249;
inline constexpr int kMifRequestOverhead = 6;
inline constexpr int kMifResponseOverhead = 7;

/// Line speeds of MIF_SET_ASCII_MODE, by speed index; 0x80 keeps the current speed.
inline constexpr std::array<unsigned int, 6> kMifSpeeds = {9600, 19200, 38400, 57600, 115200, 230400};
inline constexpr unsigned char kMifKeepSpeed = 0x80;

/// The operations of the command set; two share a code where only the data tells them apart.
enum MifOp : unsigned int {
    MO_SIGN,
    MO_RESET1356,
    MO_POWER_OFF,
    MO_SET_ASCII_MODE,
    MO_HALT,
    MO_RAS,
    MO_RR,
    MO_RATS,
    MO_AUTH,
    MO_AUTH_BY_MASK,
    MO_READ16,
    MO_AUTH_PLUS,
    MO_AUTH_PLUS_BY_MASK,
    MO_READ16_PLUS,
};
inline constexpr std::size_t kMifOpCount = 14;

struct MifStatusRule {
    unsigned char status;
    MyStatus result;
};

/// What one operation sends and how its answer is judged; statuses not listed mean MY_DEVICE_ERROR.
struct MifOpInfo {
    MifCmd cmd;
    unsigned int minReply; ///< reply bytes a success must carry, else MY_BAD_RESPONSE
    std::array<MifStatusRule, 3> rules; ///< unused entries hold status kMifStatusOk
};
extern const std::array<MifOpInfo, kMifOpCount> kMifOps;

/// MY_OK for a success with enough reply data, else the status the operation reports.
/// MO_RATS with status 0x02 gives MY_UNKNOWN_ERROR: the reader does not offer ISO 14443-4.
MyStatus Mif_MapStatus(MifOp op, unsigned char status, std::size_t replyLen);

/// Fills `out` with a request frame; `data` is not read when `len` is 0.
/// Throws CMyException MY_BAD_PARAMS when `len` is negative or above kMifMaxData.
void Mif_EncodeRequest(unsigned char seq, MifCmd cmd, void const* data, int len, std::vector<unsigned char>* out);

/// Decodes exactly one response frame of `n` bytes; false on a wrong start byte, length or checksum.
bool Mif_DecodeResponse(unsigned char const* frame, int n, unsigned char* seq, unsigned char* status,
                        std::vector<unsigned char>* data);

/// Looks for the response to request `seq` in `in`, dropping what precedes a start byte and whole
/// frames of other requests. True when a frame of `*frameLen` bytes with that sequence number is at
/// the front of `in`: decode exactly those bytes. False while more bytes are needed; `in` then holds
/// at most the start of one frame (255 bytes).
bool Mif_FindResponse(std::vector<unsigned char>& in, unsigned char seq, std::size_t* frameLen);

/// Card type from ATQA and SAK; also sets the Mifare Plus security level and the memory size.
CardType MifAtqSakToCardType(unsigned char sak, unsigned short atqa, MfPlusSL* sl, unsigned int* memSize);
