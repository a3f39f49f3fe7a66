// Any bytes as a card file of the emulator, text or JSON. A bad file must be refused with
// std::invalid_argument and nothing else; an accepted one must be a card the emulated readers can
// answer for without reading past its memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "EmuCard.h"
#include "EmuCardFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    emu::SEmuCard card;
    try {
        card = emu::ParseEmuCard(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }

    if (card.type >= kCardTypeCount || card.uid.length <= 0 || card.uid.length > CardUID::kMaxLength)
        __builtin_trap();
    if (card.em.length != 0 && card.em.length != 5)
        __builtin_trap();
    if (card.atr.size() > 33 || card.sl > MP_SL3)
        __builtin_trap();
    if (card.memory.size() % card.BlockSize() != 0 || card.keyA.size() != card.keyB.size())
        __builtin_trap();
    if (card.IsOtherSmartCard() && !card.memory.empty())
        __builtin_trap();

    // What a Classic read and an UltraLight read of every block return, as the readers do.
    if (card.HasClassicSectors()) {
        if (emu::FirstBlockOfSector(card.SectorCount()) != card.BlockCount())
            __builtin_trap();
        for (unsigned block = 0; block < card.BlockCount(); ++block)
            if (emu::ReadClassicBlock(card, block).size() != 16)
                __builtin_trap();
    }
    if (card.IsUltraLight()) {
        if (card.BlockCount() < 16)
            __builtin_trap();
        for (unsigned page = 0; page < card.BlockCount(); ++page)
            if (emu::ReadUltraLightPages(card, page).size() != 16)
                __builtin_trap();
    }
    return 0;
}
