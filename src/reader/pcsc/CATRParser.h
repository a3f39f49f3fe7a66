#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "core/CardTypes.h"

/// The ISO/IEC 7816-3 fields of an ATR; interface bytes of group i are TA i = 4i - 1,
/// TB i = 4i, TC i = 4i + 1 and TD i = 4i + 2.
enum ATRField : int {
    ATR_TS = 1,
    ATR_T0 = 2,
    ATR_TA1 = 3,
    ATR_TB1 = 4,
    ATR_TC1 = 5,
    ATR_TD1 = 6,
    ATR_TA2 = 7,
    ATR_TB2 = 8,
    ATR_TC2 = 9,
    ATR_TD2 = 10,
    ATR_TA3 = 11,
    ATR_TB3 = 12,
    ATR_TC3 = 13,
    ATR_TD3 = 14,
    ATR_TA4 = 15,
    ATR_TB4 = 16,
    ATR_TC4 = 17,
    ATR_TD4 = 18,
    ATR_TA5 = 19,
    ATR_TB5 = 20,
    ATR_TC5 = 21,
    ATR_TD5 = 22,
    ATR_TA6 = 23,
    ATR_TB6 = 24,
    ATR_TC6 = 25,
    ATR_TD6 = 26,
    ATR_TA7 = 27,
    ATR_TB7 = 28,
    ATR_TC7 = 29,
    ATR_TD7 = 30,
    ATR_TCK = 31,
};

/// Splits an Answer To Reset into its fields and recognises contactless storage cards by it.
class CATRParser {
public:
    /// Card properties the ATR does not state directly; nothing derives them yet.
    enum ATRFeature : int {};

    /// One known card name: the bytes a reader puts into the ATR for this card.
    struct SCardName {
        uint8_t length;
        uint8_t name[11];
        CardType type;
        MfPlusSL plusSL;
        MfPlusType plusType;
        uint32_t memorySize;
    };
    static constexpr std::size_t kCardNameCount = 12;
    /// Sorted by name length, then by name bytes.
    static const std::array<SCardName, kCardNameCount> kCardNames;

    static constexpr std::size_t kMaxAtrLength = 33;
    static constexpr std::size_t kMaxHistorical = 15;

    CATRParser() = default;
    ~CATRParser() = default;

    /// Parses one ATR. A rejected ATR leaves the parser empty, as if nothing had been loaded.
    bool Load(const unsigned char* atr, std::size_t length);

    /// Classifies the last loaded ATR; each out-pointer that is not null receives its value.
    CardType GetKeyType(MfPlusSL* plusSL, MfPlusType* plusType, unsigned int* memorySize) const;

    /// The byte of a field, 0 when the ATR did not contain it.
    unsigned char GetField(ATRField field) const;
    bool HasField(ATRField field) const { return m_Fields.count(field) != 0; }

    const unsigned char* GetHistoricalBytes() const { return m_Historical.data(); }
    std::size_t GetHistoricalCount() const { return m_nHistorical; }
    const std::set<ATRFeature>& GetFeatures() const { return m_Features; }

    /// Index of the row of kCardNames with exactly this name, or -1.
    static int FindCardInfoByName(const unsigned char* name, std::size_t length);

private:
    void _Clear();

    std::map<ATRField, unsigned char> m_Fields;
    std::array<unsigned char, kMaxHistorical> m_Historical{};
    std::size_t m_nHistorical = 0;
    std::set<ATRFeature> m_Features;
};
