/*
 * Checks the name tables that convert enum values to the text stored in settings and back. Index i
 * of each table is the enum value it names, or i + 1 for the edit-key formats and log levels,
 * whose value 0 has no name. Parsing accepts only exact names and leaves its output untouched on
 * failure. Printing a value outside a table gives an empty string. MIFARE Plus keys are printed as
 * hex with the last byte first, and a short hex text fills only the low bytes.
 */
#include "settings/SettingNames.h"

#include <gtest/gtest.h>

#include "BytesEq.h"

namespace {

// Every name must read back to its value and the value print back to the name; a changed
// table entry would silently lose the stored setting on the next start.
TEST(SettingNames, EveryNameRoundTrips)
{
    // Port types, transfer methods, paste shortcuts and card types map index i directly to the
    // value i. Reordering a table would therefore change the value that an already stored name
    // reads back as.
    for (std::size_t i = 0; i < kPortTypeNames.size(); ++i) {
        SCOPED_TRACE(kPortTypeNames[i]);
        PortType t = PT_CCID;
        ASSERT_TRUE(TryStrToPortType(kPortTypeNames[i], t));
        EXPECT_EQ(t, static_cast<PortType>(i));
        EXPECT_EQ(PortTypeToStr(t), kPortTypeNames[i]);
    }
    for (std::size_t i = 0; i < kTransMethodNames.size(); ++i) {
        SCOPED_TRACE(kTransMethodNames[i]);
        TransferMethod m = static_cast<TransferMethod>(9);
        ASSERT_TRUE(TryStrToMethod(kTransMethodNames[i], m));
        EXPECT_EQ(m, static_cast<TransferMethod>(i));
        EXPECT_EQ(MethodToStr(m), kTransMethodNames[i]);
    }
    for (std::size_t i = 0; i < kPasteShortcutNames.size(); ++i) {
        SCOPED_TRACE(kPasteShortcutNames[i]);
        PasteShortcut p = static_cast<PasteShortcut>(9);
        ASSERT_TRUE(TryStrToPasteShortcut(kPasteShortcutNames[i], p));
        EXPECT_EQ(p, static_cast<PasteShortcut>(i));
        EXPECT_EQ(PasteShortcutToStr(p), kPasteShortcutNames[i]);
    }
    for (std::size_t i = 0; i < kEditKeyFmtNames.size(); ++i) {
        SCOPED_TRACE(kEditKeyFmtNames[i]);
        edit_key_fmt f = static_cast<edit_key_fmt>(0);
        ASSERT_TRUE(TryStrToEditKeyFormat(kEditKeyFmtNames[i], f));
        // The first edit-key format name is value 1. Value 0 prints as an empty string, as the
        // table-range test shows.
        EXPECT_EQ(f, static_cast<edit_key_fmt>(i + 1));
        EXPECT_EQ(EditKeyFormatToStr(f), kEditKeyFmtNames[i]);
    }
    for (std::size_t i = 0; i < kLogLevelNames.size(); ++i) {
        SCOPED_TRACE(kLogLevelNames[i]);
        LogLevel l = LOG_OFF;
        ASSERT_TRUE(TryStrToLogLevel(kLogLevelNames[i], l));
        // The first log level name is LOG_OFF + 1. "off" is not a name, so LOG_OFF can be neither
        // parsed nor printed.
        EXPECT_EQ(l, static_cast<LogLevel>(i + 1));
        EXPECT_EQ(LogLevelToStr(l), kLogLevelNames[i]);
    }
    for (std::size_t i = 0; i < kCardTypeNames.size(); ++i) {
        SCOPED_TRACE(kCardTypeNames[i]);
        CardType c = CT_MF_PROX;
        ASSERT_TRUE(TryStrToCardType(kCardTypeNames[i], c));
        // Card types are checked in one direction only; no card-type printing function is
        // exercised here.
        EXPECT_EQ(c, static_cast<CardType>(i));
    }
}

TEST(SettingNames, FixedValuesOfStoredNames)
{
    edit_key_fmt f = EKF_HEX;
    ASSERT_TRUE(TryStrToEditKeyFormat("dec", f));
    EXPECT_EQ(f, EKF_DEC);
    // Pins "dec" to the integer 4 directly, apart from where it sits in its table.
    EXPECT_EQ(static_cast<int>(f), 4);
    LogLevel l = LOG_OFF;
    ASSERT_TRUE(TryStrToLogLevel("error", l));
    EXPECT_EQ(l, LOG_ERROR);
    PortType p = PT_UNKNOWN;
    ASSERT_TRUE(TryStrToPortType("ccid", p));
    EXPECT_EQ(p, PT_CCID);
    TransferMethod m = TM_KEYBOARD;
    ASSERT_TRUE(TryStrToMethod("paste", m));
    EXPECT_EQ(m, TM_PASTE);
    PasteShortcut s = PS_CTRL_V;
    ASSERT_TRUE(TryStrToPasteShortcut("shift-insert", s));
    EXPECT_EQ(s, PS_SHIFT_INSERT);
}

TEST(SettingNames, UnknownTextLeavesValueUnchanged)
{
    // Case matters: names are compared exactly.
    for (const char* text : {"Dec", "DEC", "", " dec", "dec ", "decimal"}) {
        // Every variant differs from "dec" only in case, surrounding spaces, length or emptiness,
        // and each must fail while leaving f as EKF_HEX.
        SCOPED_TRACE(text);
        edit_key_fmt f = EKF_HEX;
        EXPECT_FALSE(TryStrToEditKeyFormat(text, f));
        EXPECT_EQ(f, EKF_HEX);
    }
    PortType p = PT_SERVER;
    EXPECT_FALSE(TryStrToPortType("Client", p));
    EXPECT_EQ(p, PT_SERVER);
    TransferMethod m = TM_CLIPBOARD;
    EXPECT_FALSE(TryStrToMethod("typing", m));
    EXPECT_EQ(m, TM_CLIPBOARD);
    LogLevel l = LOG_INFO;
    EXPECT_FALSE(TryStrToLogLevel("off", l));
    EXPECT_EQ(l, LOG_INFO);
    CardType c = CT_HID;
    EXPECT_FALSE(TryStrToCardType("em-marine", c));
    EXPECT_EQ(c, CT_HID);
}

TEST(SettingNames, ValuesOutsideTablesGiveEmptyText)
{
    EXPECT_EQ(PortTypeToStr(static_cast<PortType>(6)), "");
    EXPECT_EQ(MethodToStr(static_cast<TransferMethod>(3)), "");
    EXPECT_EQ(PasteShortcutToStr(static_cast<PasteShortcut>(2)), "");
    EXPECT_EQ(EditKeyFormatToStr(static_cast<edit_key_fmt>(0)), "");
    EXPECT_EQ(EditKeyFormatToStr(static_cast<edit_key_fmt>(5)), "");
    EXPECT_EQ(LogLevelToStr(LOG_OFF), "");
}

TEST(SettingNames, MfPlusKeyText)
{
    // Bytes 01 to 10 hex, printed last byte first, give "100F0E…01", as the next check expects.
    MfPlusKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i + 1);
    // Last byte first, as the other identifiers of the program are written.
    EXPECT_EQ(MfPKeyToStr(key), "100F0E0D0C0B0A090807060504030201");

    MfPlusKey back{};
    ASSERT_TRUE(TryStrToMfPKey(MfPKeyToStr(key), back));
    EXPECT_BYTES_EQ(std::vector<uint8_t>(key.begin(), key.end()), std::vector<uint8_t>(back.begin(), back.end()));

    // A short text fills the low bytes and zeroes the rest.
    ASSERT_TRUE(TryStrToMfPKey("a1B2", back));
    // "a1B2" is hex in either case. Its last pair, B2, lands in byte 0 and A1 in byte 1. The other
    // 14 bytes, which held the earlier key, are cleared to 0.
    std::vector<uint8_t> expected(16, 0);
    expected[0] = 0xB2;
    expected[1] = 0xA1;
    EXPECT_BYTES_EQ(expected, std::vector<uint8_t>(back.begin(), back.end()));

    // Both the empty text and the non-hex text are rejected, and the target key stays unchanged.
    MfPlusKey kept = key;
    EXPECT_FALSE(TryStrToMfPKey("", kept));
    EXPECT_FALSE(TryStrToMfPKey("xyz", kept));
    EXPECT_EQ(kept, key);
}

} // namespace
