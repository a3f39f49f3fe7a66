#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "EmuCard.h"

// What a PC/SC reader makes of a contactless card: the ATR it reports for it. Written from the
// PC/SC ATR layouts for contactless cards alone, independently of the program's ATR parser.
namespace emu {

/// The card's own `atr` when it has one. Otherwise the storage-card form
/// 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 NN NN 00 00 00 00 TCK for the cards that form has a
/// name NN NN for, the ISO 14443-4 form 3B 8K 80 01 (K historical bytes of the ATS) TCK for the
/// other cards that answer RATS, and a contact card's ATR for kEmuSmartCardName.
std::vector<uint8_t> Pcsc_CardAtr(const SEmuCard& card);
/// XOR of the bytes from T0 on: what TCK must be so that T0..TCK XOR to zero.
uint8_t Pcsc_AtrCheck(const uint8_t* atr, std::size_t len);

} // namespace emu
