// A finished attempt as the journal keeps it, and a row's card and key taken back from it.
#include <gtest/gtest.h>

#include "transfer/JournalEntry.h"

namespace {

// EmMarine: Builds an Em-Marine card whose uid is parsed from the text "01007B3039". The result of
// TryStrToUid is not checked here.
CardInfo EmMarine()
{
    CardInfo card;
    card.type = CT_EM_MARINE;
    TryStrToUid("01007B3039", card.uid);
    return card;
}

// Record: Fills only the transfer record fields the journal row is made from.
STransferRecord Record(const CardInfo& card, const char* message, const char* key, TransferMethod method,
                       const char* formatTitle)
{
    STransferRecord record;
    record.card = card;
    record.message = message;
    record.key = key;
    record.method = method;
    record.formatTitle = formatTitle;
    return record;
}

TEST(JournalEntryTest, AnAttemptBecomesARowWithEveryField)
{
    CardInfo withMemory = EmMarine();
    withMemory.type = CT_MF_CLASSIC_1K;
    // The memory bytes 39 30 7B are kept as "7B3039", last byte first. 0x7B3039 is 8073273, the
    // key given in that case.
    withMemory.dataStatus = MY_OK;
    withMemory.dataSize = 3;
    withMemory.data[0] = 0x39;
    withMemory.data[1] = 0x30;
    withMemory.data[2] = 0x7B;
    CardInfo noNumber;
    noNumber.type = CT_MF_CLASSIC_1K;
    noNumber.dataStatus = MY_CARD_AUTH_ERROR;

    // Reader types map to "comport", "server" and "ccid". RM_NONE gives an empty model name.
    const SJournalReader serial{PT_COMPORT, "/dev/ttyUSB0", RM_Q7_RD_ALL};
    const struct {
        const char* name;
        STransferRecord record;
        SJournalReader reader;
        SJournalEntry expected;
    } cases[] = {
        {"success by keyboard",
         Record(EmMarine(), "", "123,12345\\n", TM_KEYBOARD, "Em-Marine dec"),
         serial,
         {0, 1000, "comport", "/dev/ttyUSB0", "Q-7 RD_ALL", "Em-Marine", "01007B3039", "", "Em-Marine dec",
          "123,12345\\n", "keyboard", true, ""}},
        {"memory number to the clipboard",
         Record(withMemory, "", "8073273", TM_CLIPBOARD, "decimal"),
         {PT_SERVER, "192.0.2.7:4001", RM_LATTICE3_NET},
         {0, 1000, "server", "192.0.2.7:4001", "Lattice III Net", "Mifare Classic 1K", "01007B3039", "7B3039",
          "decimal", "8073273", "clipboard", true, ""}},
        {"a failure keeps its reason and the key that was made",
         Record(EmMarine(), "The desktop did not let KeySlate set the clipboard.", "123", TM_PASTE, "dec"),
         serial,
         {0, 1000, "comport", "/dev/ttyUSB0", "Q-7 RD_ALL", "Em-Marine", "01007B3039", "", "dec", "123", "paste",
          false, "The desktop did not let KeySlate set the clipboard."}},
        {"a card whose memory could not be read has no number",
         Record(noNumber, "Card authorization error", "", TM_KEYBOARD, ""),
         {PT_CCID, "Varnholt Q-7 MF 00 00", RM_NONE},
         {0, 1000, "ccid", "Varnholt Q-7 MF 00 00", "", "Mifare Classic 1K", "", "", "", "", "keyboard", false,
          "Card authorization error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SJournalEntry entry = MakeJournalEntry(c.record, c.reader, 1000);
        EXPECT_EQ(entry, c.expected) << entry.readerModel << "|" << entry.cardType << "|" << entry.memoryData;
    }
}

// The rows are built by hand with only the type, number, method and key set.
TEST(JournalEntryTest, ARowGivesBackItsCardAndItsKey)
{
    const struct {
        const char* method;
        const char* key;
        bool escapes;
        const char* clipboard;
    } cases[] = {
        {"keyboard", "123\\t45\\n", true, "123\t45\n"},
        {"clipboard", "C:\\keys\n", false, "C:\\keys\n"},
        {"paste", "7", false, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        SJournalEntry entry;
        entry.cardType = "Em-Marine";
        entry.cardNumber = "01007B3039";
        entry.method = c.method;
        entry.keyText = c.key;
        EXPECT_EQ(JournalKeyHasEscapes(entry), c.escapes);
        EXPECT_EQ(JournalClipboardKey(entry), c.clipboard);
        // JournalEntryCard rebuilds the type and uid from their texts. Memory is not restored, so
        // dataStatus is MY_NO_DATA.
        const CardInfo card = JournalEntryCard(entry);
        EXPECT_EQ(card.type, CT_EM_MARINE);
        EXPECT_TRUE(card.uid == EmMarine().uid) << CardUidToStr(card.uid);
        EXPECT_EQ(card.dataStatus, MY_NO_DATA);
    }
}

} // namespace
