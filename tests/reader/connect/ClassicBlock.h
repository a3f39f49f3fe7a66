#pragma once

#include "core/SCardReadSettings.h"

// The block the Mifare Classic cases of the reading tests store, and how DataHex prints it.
inline constexpr const char* kBlockData = "00112233445566778899AABBCCDDEEFF";
// DataHex prints the last byte first.
inline constexpr const char* kBlockDataHex = "FFEEDDCCBBAA99887766554433221100";

// Settings that read BLOCK of SECTOR of a Mifare Classic card with key A = KEY.
inline void ClassicKey(SCardReadSettings& rs, int sector, int block, long key)
{
    rs.mfcEnabled = true;
    rs.mfcSector = sector;
    rs.mfcBlock = block;
    rs.mfcKeyB = false;
    rs.mfcByMask = false;
    rs.mfcKey = key;
}
