/*
 * Identifies the selected card in detail: its type, memory size, and Mifare Plus security level
 * and variant. _Mif_IdentCard selects the card and, for a new UID, passes one SMifIdent through
 * step methods, each returning the MifNext step to run next. SAK bits choose the first step. Later
 * steps ask the card through RATS, get version and authentications with probe keys. They depend on
 * IsoAllowed and IsoActive, which those commands change as they run.
 */
#include "reader/connect/CMifSession.h"

#include <algorithm>

#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"

namespace {
// Probe keys: arbitrary constants no card is expected to accept. The probes only watch how a
// card refuses them (wrong key versus missing block), which tells its memory size and level.
constexpr unsigned char kClassicProbeSeed = 0x3C;
constexpr unsigned char kAesProbeSeed = 0xA7;

// Byte i of the key is the seed plus 17 times i, cut to eight bits and placed at bit 8*i, so
// Mif_Auth sends it lowest byte first.
long ClassicProbeKey()
{
    long key = 0;
    for (int i = 0; i < 6; ++i)
        key |= static_cast<long>(static_cast<unsigned char>(kClassicProbeSeed + 17 * i)) << (8 * i);
    return key;
}

MfPlusKey AesProbeKey()
{
    MfPlusKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(kAesProbeSeed ^ (i * 29));
    return key;
}

constexpr unsigned char kHistPlusS[7] = {0xC1, 0x05, 0x2F, 0x2F, 0x00, 0x35, 0xC7};
constexpr unsigned char kHistPlusX[7] = {0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD6};
constexpr unsigned char kHistPlusSE0[7] = {0xC1, 0x05, 0x21, 0x30, 0x00, 0xF6, 0xD1};
constexpr unsigned char kHistPlusSE1[7] = {0xC1, 0x05, 0x21, 0x30, 0x10, 0xF6, 0xD1};

bool HistIs(const std::vector<unsigned char>& hist, const unsigned char (&code)[7])
{
    return hist.size() == 7 && std::equal(hist.begin(), hist.end(), code);
}

// Reply bytes of get version that end an ISO 14443-4 exchange with success.
bool EndsWith9000(const std::vector<unsigned char>& reply)
{
    return reply.size() >= 2 && reply[reply.size() - 2] == 0x00 && reply[reply.size() - 1] == 0x90;
}

void SetType(CardInfo* info, CardType type, uint32_t size)
{
    info->type = type;
    info->memorySize = size;
}
}

// Carries one identification between steps: SAK and ATQA from selection, ATS and historical bytes
// once RATS has run, the ATS class, and whether the level probe may run.
struct CMifSession::SMifIdent {
    CardInfo* info = nullptr;
    uint16_t atqa = 0;
    uint8_t sak = 0;
    bool slProbeAllowed = true;
    AtsClass cls = AtsClass::None;
    std::vector<unsigned char> ats;
    std::vector<unsigned char> historical;
};

// A UID equal to the sink's current card returns the stored info unchanged, so a card that stays
// on the field is not probed again on each scan.
bool CMifSession::_Mif_IdentCard(bool wake, CardInfo* info)
{
    *info = CardInfo{};
    SMifIdent s;
    s.info = info;
    if (!Mif_RAS(wake, &s.atqa, &s.sak, &info->uid))
        return false;
    if (info->uid == m_Sink.CurrentCard().uid) {
        *info = m_Sink.CurrentCard();
        return true;
    }
    MifNext next = _Mif_ClassifySak(s);
    // Loops until Done, NoCard or Fallback. Fallback keeps a type a step already set and only
    // otherwise takes it from SAK and ATQA.
    for (;;) {
        switch (next) {
        case MifNext::Done:
            return true;
        case MifNext::NoCard:
            return false;
        case MifNext::Reselect:
            next = _Mif_StepReselect(s);
            break;
        case MifNext::AtsClass:
            next = _Mif_StepAtsClass(s);
            break;
        case MifNext::SlProbe:
            next = _Mif_StepSlProbe(s);
            break;
        case MifNext::ClassicProbe:
            next = _Mif_StepClassicProbe(s, false);
            break;
        case MifNext::ClassicProbePlus:
            next = _Mif_StepClassicProbe(s, true);
            break;
        case MifNext::Sl3Probe:
            next = _Mif_StepSl3Probe(s);
            break;
        case MifNext::Fallback:
            if (info->type == CT_NONE)
                info->type = MifAtqSakToCardType(s.sak, s.atqa, &info->plusSL, &info->memorySize);
            return true;
        }
    }
}

// Tests combinations with more bits before those with fewer, so SAK 0x19 is a Classic 2K before
// the 0x18 test could make it 4K. Example: SAK 0x09 passes only the 0x08 and 0x01 tests and
// becomes a Mini of 320 bytes; SAK 0x00 matches nothing and goes to CheckU.
CMifSession::MifNext CMifSession::_Mif_ClassifySak(SMifIdent& s)
{
    const uint8_t sak = s.sak;
    const bool b01 = sak & 0x01, b08 = sak & 0x08, b10 = sak & 0x10, b20 = sak & 0x20;
    CardInfo* info = s.info;
    // These SAKs get no type from the SAK. With ISO commands refused they stay untyped; otherwise
    // the ATS class decides.
    if ((sak & 0x02) || (b01 && !b08 && !b10)) {
        if (!IsoAllowed)
            return MifNext::Done;
        s.slProbeAllowed = false;
        return IsoActive ? MifNext::ClassicProbe : MifNext::AtsClass;
    }
    if (b08 && b10 && b01) {
        SetType(info, CT_MF_CLASSIC_2K, 2048);
        return MifNext::Done;
    }
    if (b08 && b10 && b20) {
        SetType(info, CT_SMART_MX_4K, 4096);
        return IsoAllowed ? MifNext::SlProbe : MifNext::Done;
    }
    if (b08 && b10)
        return _Mif_CheckA(s, CT_MF_CLASSIC_4K, 4096);
    if (b08 && b01) {
        SetType(info, CT_MF_MINI, 320);
        return MifNext::Done;
    }
    if (b08 && b20) {
        SetType(info, CT_SMART_MX_1K, 1024);
        return IsoAllowed ? MifNext::SlProbe : MifNext::Done;
    }
    if (b08)
        return _Mif_CheckA(s, CT_MF_CLASSIC_1K, 1024);
    if (b10) {
        info->plusSL = MP_SL2;
        if (b01)
            SetType(info, CT_MF_PLUS_4K, 4096);
        else
            SetType(info, CT_MF_PLUS_2K, 2048);
        return IsoAllowed ? MifNext::SlProbe : MifNext::Done;
    }
    if (b20)
        return _Mif_CheckB(s);
    return _Mif_CheckU(s);
}

CMifSession::MifNext CMifSession::_Mif_CheckA(SMifIdent& s, CardType defType, uint32_t defSize)
{
    CardInfo* info = s.info;
    // Without ISO 14443-4 there is nothing to ask the card: it is what its SAK says.
    if (IsoActive || !IsoAllowed || !_Mif_MyRats(&s.ats, &s.historical)) {
        SetType(info, defType, defSize);
        return MifNext::Done;
    }
    std::vector<unsigned char> version;
    if (Mif_GetVersion(&version)) {
        // Mif_GetVersion succeeds only with 8 or more bytes, so bytes 2 and 6 exist. A storage
        // byte other than 0x16 or 0x18 sets only the size, 2 to the power of half its value: 0x13
        // is 19, halved to 9, giving 512. The guard keeps the shift below 32, and the type stays
        // unset for the ATS class to decide.
        if ((version[2] & 0x7F) == 0x02) {
            const unsigned char storage = version[6];
            if (storage == 0x16 || storage == 0x18) {
                SetType(info, storage == 0x16 ? CT_MF_PLUS_2K : CT_MF_PLUS_4K, storage == 0x16 ? 2048 : 4096);
                info->plusSL = MP_SL1;
                info->plusType = MP_TYPE_EV1;
            } else if (storage / 2 < 32) {
                info->memorySize = 1u << (storage / 2);
            }
        }
    } else if (s.historical.size() == 7) {
        const bool sak08 = (s.sak & 0x18) == 0x08;
        const bool isS = HistIs(s.historical, kHistPlusS);
        if (isS || HistIs(s.historical, kHistPlusX)) {
            if (sak08)
                SetType(info, CT_MF_PLUS_2K, 2048);
            else
                SetType(info, CT_MF_PLUS_4K, 4096);
            info->plusSL = MP_SL1;
            info->plusType = isS ? MP_TYPE_S : MP_TYPE_X;
        } else if (sak08 && (HistIs(s.historical, kHistPlusSE0) || HistIs(s.historical, kHistPlusSE1))) {
            SetType(info, CT_MF_PLUS_1K, 1024);
            info->plusType = MP_TYPE_SE;
        }
    }
    // RATS has put the card into ISO 14443-4, so further steps need it reselected, which also
    // clears IsoActive.
    return IsoAllowed ? MifNext::Reselect : MifNext::Done;
}

CMifSession::MifNext CMifSession::_Mif_CheckB(SMifIdent& s)
{
    CardInfo* info = s.info;
    auto atqaRule = [&]() {
        if (s.atqa == 0x0004 || s.atqa == 0x0044)
            SetType(info, CT_MF_PLUS_2K, 2048);
        else if (s.atqa == 0x0002 || s.atqa == 0x0042)
            SetType(info, CT_MF_PLUS_4K, 4096);
        else if (s.atqa == 0x0344)
            SetType(info, CT_MF_DESFIRE, 0);
        else
            SetType(info, CT_MF_PLUS, 0);
        return MifNext::Done;
    };
    if (IsoActive)
        return IsoAllowed ? MifNext::ClassicProbe : atqaRule();
    if (!IsoAllowed)
        return atqaRule();
    // Tested again because Mif_RATS clears IsoAllowed for good when the reader reports the command
    // not offered. A card with no ATS still gets the Classic probe.
    const bool haveAts = _Mif_MyRats(&s.ats, &s.historical);
    if (!IsoAllowed)
        return atqaRule();
    if (!haveAts)
        return MifNext::ClassicProbe;
    std::vector<unsigned char> version;
    if (Mif_GetVersion(&version)) {
        // Vendor bytes not listed here leave the type unset and disable the level probe, so the
        // ATS class decides after reselection.
        const unsigned char vendorType = version[2];
        if (vendorType == 0x01 || vendorType == 0x08 || vendorType == 0x81) {
            SetType(info, CT_MF_DESFIRE, 0);
            s.slProbeAllowed = false;
        } else if (vendorType == 0x02 || vendorType == 0x82) {
            if (version[6] == 0x16) {
                SetType(info, CT_MF_PLUS_2K, 2048);
                info->plusSL = MP_SL3;
            } else if (version[6] == 0x18) {
                SetType(info, CT_MF_PLUS_4K, 4096);
                info->plusSL = MP_SL3;
            }
            if (version[4] == 0x00 && version[5] == 0x11)
                info->plusType = MP_TYPE_EV1;
            else if (version[4] == 0x00 && version[5] == 0x22)
                info->plusType = MP_TYPE_EV2;
        } else {
            s.slProbeAllowed = false;
        }
    } else if (HistIs(s.historical, kHistPlusSE0) || HistIs(s.historical, kHistPlusSE1)) {
        SetType(info, CT_MF_PLUS_1K, 1024);
        info->plusType = MP_TYPE_SE;
    } else if (HistIs(s.historical, kHistPlusS) || HistIs(s.historical, kHistPlusX)) {
        info->plusType = HistIs(s.historical, kHistPlusS) ? MP_TYPE_S : MP_TYPE_X;
        if (s.atqa == 0x0002) {
            SetType(info, CT_MF_PLUS_4K, 4096);
            info->plusSL = MP_SL3;
        } else if (s.atqa == 0x0004) {
            SetType(info, CT_MF_PLUS_2K, 2048);
            info->plusSL = MP_SL3;
        }
    }
    return MifNext::Reselect;
}

// Handles SAKs that no earlier test matched. The card is untyped unless get version fails or its
// byte 2 is 0x03, and the level probe is disabled.
CMifSession::MifNext CMifSession::_Mif_CheckU(SMifIdent& s)
{
    std::vector<unsigned char> version;
    if (!Mif_GetVersion(&version) || version[2] == 0x03)
        SetType(s.info, CT_MF_ULTRALIGHT, 64);
    if (!IsoAllowed)
        return MifNext::Done;
    s.slProbeAllowed = false;
    return MifNext::Reselect;
}

CMifSession::MifNext CMifSession::_Mif_StepReselect(SMifIdent& s)
{
    if (!_Mif_Reselect(s.info->uid))
        return MifNext::NoCard;
    if (s.info->type != CT_NONE)
        return s.slProbeAllowed ? MifNext::SlProbe : MifNext::Done;
    return MifNext::AtsClass;
}

// TL is ATS byte 0, and an empty ATS counts as 0, which is Classic. A long ATS goes to the level
// probe even when that probe is otherwise disabled. Example: TL 0x0C is 12, over 6, so Long.
CMifSession::MifNext CMifSession::_Mif_StepAtsClass(SMifIdent& s)
{
    if (!IsoActive)
        _Mif_MyRats(&s.ats, &s.historical);
    const int tl = s.ats.empty() ? 0 : s.ats[0];
    if (tl < 2) {
        s.cls = AtsClass::Classic;
    } else if (tl > 6) {
        s.cls = AtsClass::Long;
        return MifNext::SlProbe;
    } else {
        s.cls = AtsClass::Plus;
    }
    if (s.slProbeAllowed)
        return MifNext::SlProbe;
    return s.cls == AtsClass::Classic ? MifNext::ClassicProbe : MifNext::Fallback;
}

// Runs only while the level is unknown. The first request carries the AES probe key at offset 4,
// masked in the log. An OK answer ending 0x00 0x90 gives level 0; otherwise a second request
// decides, level 3 if it succeeds and level 1 if not.
CMifSession::MifNext CMifSession::_Mif_StepSlProbe(SMifIdent& s)
{
    CardInfo* info = s.info;
    if (info->plusSL == MP_SL_NONE) {
        if (!IsoActive)
            _Mif_MyRats(&s.ats, &s.historical);
        if (IsoAllowed) {
            const MfPlusKey key = AesProbeKey();
            std::vector<unsigned char> req = {0x13, 0xA8, 0x00, 0x90};
            req.insert(req.end(), key.begin(), key.end());
            std::vector<unsigned char> reply;
            const unsigned char status = Mif_IsoMp4(req.data(), static_cast<int>(req.size()), &reply, {4, 16});
            if (status == kMifStatusOk && EndsWith9000(reply)) {
                info->plusSL = MP_SL0;
            } else {
                m_Link.LastError = status == kMifStatusOk ? MY_UNKNOWN_ERROR : MY_NO_CARD;
                const unsigned char deselect[] = {0x01, 0x48};
                const unsigned char st = Mif_IsoMp4(deselect, sizeof(deselect), &reply);
                info->plusSL = st == kMifStatusOk && EndsWith9000(reply) ? MP_SL3 : MP_SL1;
            }
        }
    }
    // An untyped card is finished by its ATS class. A Long card, or one with no class, becomes
    // CT_MF_PLUS of unknown size unless it is in level 3.
    if (info->type != CT_NONE)
        return MifNext::Done;
    switch (s.cls) {
    case AtsClass::Classic:
        return MifNext::ClassicProbe;
    case AtsClass::Plus:
        return info->plusSL == MP_SL1 ? MifNext::ClassicProbePlus : MifNext::Fallback;
    default:
        if (info->plusSL == MP_SL3)
            return MifNext::Sl3Probe;
        SetType(info, CT_MF_PLUS, 0);
        return MifNext::Done;
    }
}

// Tells the size from how the card refuses the probe key: a bad-address answer means the block
// does not exist. Block 64 missing gives 1K; otherwise block 145 missing gives 2K and present
// gives 4K. Any other answer records no card and falls back to SAK and ATQA.
CMifSession::MifNext CMifSession::_Mif_StepClassicProbe(SMifIdent& s, bool plusTypes)
{
    CardInfo* info = s.info;
    if (IsoActive && !_Mif_Reselect(info->uid))
        return MifNext::NoCard;
    const long key = ClassicProbeKey();
    MyStatus st = Mif_Auth(false, 64, key);
    if (st == MY_BAD_MIFARE_ADDRESS) {
        SetType(info, plusTypes ? CT_MF_PLUS_1K : CT_MF_CLASSIC_1K, 1024);
        return MifNext::Done;
    }
    if (st == MY_OK || st == MY_CARD_AUTH_ERROR) {
        st = Mif_Auth(false, 145, key);
        if (st == MY_BAD_MIFARE_ADDRESS) {
            SetType(info, plusTypes ? CT_MF_PLUS_2K : CT_MF_CLASSIC_2K, 2048);
            return MifNext::Done;
        }
        if (st == MY_OK || st == MY_CARD_AUTH_ERROR) {
            SetType(info, plusTypes ? CT_MF_PLUS_4K : CT_MF_CLASSIC_4K, 4096);
            return MifNext::Done;
        }
    }
    m_Link.LastError = MY_NO_CARD;
    return MifNext::Fallback;
}

// 0x403E and 0x4040 are the key blocks of sectors 31 and 32 by the 0x4000 plus twice the sector
// rule used for reading. A missing sector 31 gives 1K, a missing sector 32 gives 2K, and both
// present give 4K.
CMifSession::MifNext CMifSession::_Mif_StepSl3Probe(SMifIdent& s)
{
    CardInfo* info = s.info;
    const MfPlusKey key = AesProbeKey();
    MyStatus st = Mif_AuthPlus(0x403E, key.data());
    if (st == MY_BAD_MIFARE_ADDRESS) {
        SetType(info, CT_MF_PLUS_1K, 1024);
        return MifNext::Done;
    }
    if (st == MY_OK || st == MY_CARD_AUTH_ERROR) {
        st = Mif_AuthPlus(0x4040, key.data());
        if (st == MY_OK || st == MY_CARD_AUTH_ERROR) {
            SetType(info, CT_MF_PLUS_4K, 4096);
            return MifNext::Done;
        }
        if (st == MY_BAD_MIFARE_ADDRESS) {
            SetType(info, CT_MF_PLUS_2K, 2048);
            return MifNext::Done;
        }
    }
    m_Link.LastError = MY_NO_CARD;
    if (info->type == CT_NONE)
        SetType(info, CT_MF_PLUS, 0);
    return MifNext::Done;
}

// An ATS of 4 bytes or fewer counts as none. T0, byte 1, announces one interface byte for each of
// bits 0x10, 0x20 and 0x40, and the historical bytes follow those. T0 0x78 sets all three, so the
// historical bytes start at index 5. Success stands even when none remain.
bool CMifSession::_Mif_MyRats(std::vector<unsigned char>* ats, std::vector<unsigned char>* historical)
{
    historical->clear();
    if (Mif_RATS(ats) != MY_OK)
        return false;
    if (ats->size() <= 4) {
        ats->clear();
        return false;
    }
    const unsigned char t0 = (*ats)[1];
    std::size_t start = 2;
    for (unsigned char bit : {0x10, 0x20, 0x40})
        if (t0 & bit)
            ++start;
    if (start < ats->size())
        historical->assign(ats->begin() + static_cast<std::ptrdiff_t>(start), ats->end());
    return true;
}
