// What an operator gets from a preset: the key text after its escapes, as typed or copied.
#include <gtest/gtest.h>

#include "core/Convert.h"
#include "format/CPresetFormats.h"
#include "format/FormatKey.h"
#include "output/KeyEscape.h"

namespace {

TEST(PresetKeyText, SeparatorWrittenByItsCode)
{
    const CPresetFormats& presets = CPresetFormats::get_formats();
    const int row = presets.FindByTitle("Q-7 USB 2");
    ASSERT_GE(row, 0);
    CardUID card;
    ASSERT_TRUE(TryStrToUid("00017B3039", card));
    const SPresetFormat& preset = presets[static_cast<std::size_t>(row)];
    EXPECT_EQ(DecodeEscape(FormatKey(preset.pattern.str(), preset.params.str(), card)), "123,12345");
}

} // namespace
