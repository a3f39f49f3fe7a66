/*
 * Maps MIFARE sectors to absolute block numbers, four blocks each below sector 32 and sixteen from
 * there on, and card types to their sector and block totals.
 */
#include "core/MifareGeometry.h"

int Mif_FirstBlock(int sector)
{
    // Sector 33 starts at 32 * 4 + 1 * 16 = 144.
    return sector < kMifFirstBigSector ? sector * 4 : kMifFirstBigSector * 4 + (sector - kMifFirstBigSector) * 16;
}

int Mif_BlocksInSector(int sector)
{
    return sector < kMifFirstBigSector ? 4 : 16;
}

int Mif_SectorCount(CardType type)
{
    switch (type) {
    case CT_MF_CLASSIC_1K:
    case CT_MF_PLUS_1K:
    case CT_SMART_MX_1K:
        return 16;
    case CT_MF_CLASSIC_2K:
    case CT_MF_PLUS_2K:
        return 32;
    case CT_MF_CLASSIC_4K:
    case CT_MF_PLUS_4K:
    case CT_SMART_MX_4K:
        return kMifMaxSectors;
    default:
        return 5;
    }
}

int Mif_BlockCount(CardType type)
{
    return Mif_FirstBlock(Mif_SectorCount(type));
}
