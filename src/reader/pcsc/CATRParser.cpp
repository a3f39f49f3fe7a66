/*
 * Parses an answer-to-reset into its interface bytes, kept by field, and its historical bytes,
 * then classifies a contactless card from them. Load must run first, and it discards everything of
 * the previous ATR, also when it rejects the new one. GetKeyType accepts only the contactless ATR
 * layout and takes the card name either from the PC/SC header inside the historical bytes or as
 * all of them. It looks that name up in kCardNames, whose rows FindCardInfoByName searches by
 * binary search.
 */
#include "CATRParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kTsDirect = 0x3B;
constexpr unsigned char kTsInverse = 0x3F;
// At most this many interface groups are read, which bounds the loop even when every TD announces
// another.
constexpr std::size_t kMaxGroups = 7;
// Longest name the lookup accepts; longer byte runs are never card names.
constexpr std::size_t kMaxNameLength = 9;

// Contactless ATR of PC/SC part 3: 3B 8K 80 01, then K historical bytes.
constexpr unsigned char kContactlessTD1 = 0x80;
constexpr unsigned char kContactlessTD2 = 0x01;
// Historical bytes 80 4F <len> followed by the PC/SC Workgroup RID; byte 8 is the standard,
// bytes 9 and 10 the card name.
constexpr unsigned char kRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr std::size_t kRidAt = 3;
constexpr std::size_t kNameAt = 9;
constexpr std::size_t kPcscNameLength = 2;
// At most this many historical bytes are taken whole as a name; more must carry the PC/SC header.
constexpr std::size_t kMaxPlainHistorical = 10;

// Counts on ATRField placing the fields of each later group four values after those of the group
// before.
ATRField _GroupField(int base, std::size_t group)
{
    return static_cast<ATRField>(base + 4 * static_cast<int>(group));
}

// Orders rows by length first, then by bytes, which is the order kCardNames must keep for
// lower_bound.
bool _NameLess(const CATRParser::SCardName& row, const unsigned char* name, std::size_t length)
{
    if (row.length != length)
        return row.length < length;
    return std::memcmp(row.name, name, length) < 0;
}

} // namespace

// Sorted by length and then bytes; a row out of order would be missed by the search.
const std::array<CATRParser::SCardName, CATRParser::kCardNameCount> CATRParser::kCardNames = {{
    {1, {0x80}, CT_MF_DESFIRE, MP_SL_NONE, MP_TYPE_NONE, 0},
    {2, {0x00, 0x01}, CT_MF_CLASSIC_1K, MP_SL_NONE, MP_TYPE_NONE, 1024},
    {2, {0x00, 0x02}, CT_MF_CLASSIC_4K, MP_SL_NONE, MP_TYPE_NONE, 4096},
    {2, {0x00, 0x03}, CT_MF_ULTRALIGHT, MP_SL_NONE, MP_TYPE_NONE, 64},
    {2, {0x00, 0x26}, CT_MF_MINI, MP_SL_NONE, MP_TYPE_NONE, 320},
    {2, {0x00, 0x36}, CT_MF_PLUS_2K, MP_SL1, MP_TYPE_NONE, 2048},
    {2, {0x00, 0x37}, CT_MF_PLUS_4K, MP_SL1, MP_TYPE_NONE, 4096},
    {2, {0x00, 0x38}, CT_MF_PLUS_2K, MP_SL2, MP_TYPE_NONE, 2048},
    {2, {0x00, 0x39}, CT_MF_PLUS_4K, MP_SL2, MP_TYPE_NONE, 4096},
    {2, {0x00, 0x3A}, CT_MF_ULTRALIGHT_C, MP_SL_NONE, MP_TYPE_NONE, 64},
    {7, {0xC1, 0x05, 0x2F, 0x2F, 0x01, 0xBC, 0xD6}, CT_MF_PLUS_4K, MP_SL_NONE, MP_TYPE_X, 4096},
    {8, {'J', 'C', 'O', 'P', '3', 'P', '6', '0'}, CT_SMART_MX_4K, MP_SL_NONE, MP_TYPE_NONE, 4096},
}};

void CATRParser::_Clear()
{
    m_Fields.clear();
    m_Historical.fill(0);
    m_nHistorical = 0;
}

bool CATRParser::Load(const unsigned char* atr, std::size_t length)
{
    // Nothing of an earlier ATR may survive: a rejected one must not classify as its predecessor.
    _Clear();
    if (atr == nullptr || length < 2 || length > kMaxAtrLength)
        return false;

    const unsigned char ts = atr[0];
    if (ts != kTsDirect && ts != kTsInverse) {
        _Clear();
        return false;
    }
    m_Fields[ATR_TS] = ts;
    m_Fields[ATR_T0] = atr[1];
    // The number of historical bytes, from the low nibble of T0.
    const std::size_t k = atr[1] & 0x0F;

    std::size_t p = 1; // the last byte consumed
    unsigned char y = atr[1];
    for (std::size_t group = 0; group < kMaxGroups; ++group) {
        // Bits 4 to 7 of T0, or of the last TD, say which of TA, TB, TC and TD follow.
        const int present[] = {y & 0x10, y & 0x20, y & 0x40, y & 0x80};
        for (int which = 0; which < 4; ++which) {
            if (present[which] == 0)
                continue;
            // An interface byte past the end also leaves no room for the historical bytes.
            if (++p >= length) {
                _Clear();
                return false;
            }
            m_Fields[_GroupField(ATR_TA1 + which, group)] = atr[p];
        }
        if ((y & 0x80) == 0)
            break;
        // The TD byte just read, the last of its group, announces the next group.
        y = atr[p];
    }

    // `p` is the last interface byte, so the historical bytes need `p + k` to be a valid index:
    // for 3B 02 14 50, `p` is 1, `k` is 2 and 3 < 4 passes, copying 14 50.
    if (p + k >= length) {
        _Clear();
        return false;
    }
    std::copy_n(atr + p + 1, k, m_Historical.begin());
    m_nHistorical = k;
    p += k;

    // TCK is kept but not checked: the reader has already accepted this ATR from the card.
    if (length == p + 2)
        m_Fields[ATR_TCK] = atr[p + 1];
    return true;
}

unsigned char CATRParser::GetField(ATRField field) const
{
    const auto it = m_Fields.find(field);
    return it == m_Fields.end() ? 0 : it->second;
}

CardType CATRParser::GetKeyType(MfPlusSL* plusSL, MfPlusType* plusType, unsigned int* memorySize) const
{
    // The result when the ATR is not contactless or its name is not in the table; the outputs are
    // then no security level, no variant and size 0.
    CardType type = CT_MF_ULTRALIGHT;
    MfPlusSL sl = MP_SL_NONE;
    MfPlusType variant = MP_TYPE_NONE;
    unsigned int size = 0;

    // TS direct, T0 with only TD1 following, TD1 with only TD2 following, and TD2 as given.
    const bool contactless = GetField(ATR_TS) == kTsDirect && (GetField(ATR_T0) >> 4) == 0x8 &&
                             GetField(ATR_TD1) == kContactlessTD1 && GetField(ATR_TD2) == kContactlessTD2;
    if (contactless && m_nHistorical > 0) {
        const unsigned char* h = m_Historical.data();
        const unsigned char* name = h;
        std::size_t nameLength = m_nHistorical;
        // More than ten historical bytes that start 80 4F with the RID at offset 3 carry the name
        // in the two bytes at offsets 9 and 10; anything else is looked up whole.
        if (m_nHistorical > kMaxPlainHistorical && h[0] == 0x80 && h[1] == 0x4F &&
            std::memcmp(h + kRidAt, kRid, sizeof(kRid)) == 0) {
            name = h + kNameAt;
            nameLength = kPcscNameLength;
        }
        const int row = FindCardInfoByName(name, nameLength);
        if (row >= 0) {
            const SCardName& info = kCardNames[static_cast<std::size_t>(row)];
            type = info.type;
            sl = info.plusSL;
            variant = info.plusType;
            size = info.memorySize;
        }
    }

    // Each output pointer may be null.
    if (plusSL)
        *plusSL = sl;
    if (plusType)
        *plusType = variant;
    if (memorySize)
        *memorySize = size;
    return type;
}

int CATRParser::FindCardInfoByName(const unsigned char* name, std::size_t length)
{
    // A length beyond the longest table row cannot match; historical bytes can be up to 15 long.
    if (name == nullptr || length > kMaxNameLength)
        return -1;
    const auto it = std::lower_bound(kCardNames.begin(), kCardNames.end(), length,
                                     [name](const SCardName& row, std::size_t n) { return _NameLess(row, name, n); });
    // lower_bound gives the first row not less than the name, which matches only if length and
    // bytes are equal; a name of length 0 lands on the first row and fails the length test.
    if (it == kCardNames.end() || it->length != length || std::memcmp(it->name, name, length) != 0)
        return -1;
    return static_cast<int>(it - kCardNames.begin());
}
