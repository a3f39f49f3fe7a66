#pragma once

#include "core/CardTypes.h"

// Where the blocks of a MIFARE Classic (or Plus) card lie: 32 sectors of 4 blocks, then sectors
// of 16 blocks on the cards that have more than 32.

/// Sectors of the largest card (4K).
inline constexpr int kMifMaxSectors = 40;
/// The first sector of 16 blocks.
inline constexpr int kMifFirstBigSector = 32;

/// The absolute number of the first block of `sector`.
int Mif_FirstBlock(int sector);
/// 4 below sector 32, 16 from there on.
int Mif_BlocksInSector(int sector);
/// The sectors of a card of `type`: 16 for the 1K types, 32 for 2K, 40 for 4K; any other type
/// counts as a MIFARE Mini with 5.
int Mif_SectorCount(CardType type);
/// The blocks of a card of `type`: 20, 64, 128 or 256.
int Mif_BlockCount(CardType type);
