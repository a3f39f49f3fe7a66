/*
 * Checks MIFARE Classic layout arithmetic. The first 32 sectors hold 4 blocks each and later ones
 * hold 16, so sector 32 starts at block 128. The tests also check sector and block counts by card
 * type.
 */
#include <gtest/gtest.h>

#include "core/MifareGeometry.h"

namespace {

TEST(MifareGeometry, SectorsFollowEachOtherWithoutGapOrOverlap)
{
    const struct {
        int sector, first, blocks;
    } cases[] = {{0, 0, 4}, {1, 4, 4}, {31, 124, 4}, {32, 128, 16}, {33, 144, 16}, {35, 176, 16}, {39, 240, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        EXPECT_EQ(Mif_FirstBlock(c.sector), c.first);
        EXPECT_EQ(Mif_BlocksInSector(c.sector), c.blocks);
    }
    // Checks every sector up to kMifMaxSectors, including Mif_FirstBlock for the index one past
    // the last sector. Each sector must end exactly where the next begins.
    for (int sector = 0; sector < kMifMaxSectors; ++sector)
        ASSERT_EQ(Mif_FirstBlock(sector) + Mif_BlocksInSector(sector), Mif_FirstBlock(sector + 1)) << sector;
}

TEST(MifareGeometry, CardSizesByType)
{
    const struct {
        CardType type;
        int sectors, blocks;
    } cases[] = {
        {CT_MF_MINI, 5, 20},          {CT_MF_CLASSIC_1K, 16, 64}, {CT_MF_CLASSIC_2K, 32, 128},
        {CT_MF_CLASSIC_4K, 40, 256},  {CT_MF_PLUS_1K, 16, 64},    {CT_MF_PLUS_2K, 32, 128},
        {CT_MF_PLUS_4K, 40, 256},     {CT_SMART_MX_1K, 16, 64},   {CT_SMART_MX_4K, 40, 256},
        {CT_MF_PLUS, 5, 20},          {CT_MF_ULTRALIGHT, 5, 20},  {CT_EM_MARINE, 5, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Mif_SectorCount(c.type), c.sectors);
        EXPECT_EQ(Mif_BlockCount(c.type), c.blocks);
    }
}

} // namespace
