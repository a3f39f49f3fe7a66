#include "EmuKp24.h"

namespace emu {

namespace {

constexpr uint8_t kCmdIndication = 0x02;
constexpr uint8_t kCmdReadCard = 0x61;
constexpr uint8_t kPartialRead = 0x01;
// Bit of the first reply byte that says an Em-Marine number follows.
constexpr uint8_t kEmMarineFlag = 0x20;

void Append(std::vector<uint8_t>& out, const CardUID& uid) { out.insert(out.end(), uid.bytes, uid.bytes + uid.length); }

} // namespace

SKp24Answer Kp24_Answer(const SKp24Request& req, const SEmuCard* card)
{
    if (req.cmd == kCmdIndication && req.data.size() == 2)
        return {kKp24Ok, {}};
    if (req.cmd != kCmdReadCard || req.data.size() != 3)
        return {kPartialRead, {}};
    if (card && card->type == CT_EM_MARINE) {
        SKp24Answer a{kPartialRead, {kEmMarineFlag}};
        Append(a.data, card->uid);
        return a;
    }
    if (card && card->type == CT_TEMIC) {
        // A full read: the 8-byte identifier, then the Em-Marine number when the tag sends one.
        SKp24Answer a{kKp24Ok, {card->em.length ? kEmMarineFlag : uint8_t{0}}};
        Append(a.data, card->uid);
        Append(a.data, card->em);
        return a;
    }
    return {kPartialRead, {0x00}};
}

} // namespace emu
