/*
 * Tests ParseUdpCvtInfo, which reads a converter's one-line text answer. The name before "-SW:"
 * picks the model, and the dotted version after it is packed one byte per part. The serial follows
 * "SN", and key:value tokens after it fill in the ports, the connected addresses and the lock
 * value. Every output is written on each call, so values from an earlier answer must never
 * survive. The tables cover malformed fields, number ranges, separators and exact matching of
 * model names.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "reader/protocol/UdpCvtInfo.h"

namespace {

// One parse case; the empty strings and the lock of -1 are the values a field gets when the text
// does not set it.
struct CvtCase {
    const char* name;
    const char* text;
    bool ok;
    ConverterModel model;
    int serial;
    unsigned int version;
    uint16_t port1, port2;
    const char* conn1;
    const char* conn2;
    int lock;
};

TEST(UdpCvtInfo, ParsesAnswers)
{
    // A token is split at its first colon, only tokens after the serial count, and the last of a
    // repeated key wins. A port must be plain decimal from 0 to 65535, otherwise it reads as 0; a
    // lock that is no number reads as -1. Fields may be separated by any run of blanks or tabs,
    // and a trailing CR LF is ignored.
    const CvtCase cases[] = {
        {"two free lines", "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:1001 L2_Conn:0.0.0.0 Lock:0",
         true, CM_N640IP, 1234, 0x03020000, 1000, 1001, "0.0.0.0", "0.0.0.0", 0},
        {"line 2 absent", "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:0.0.0.0 L2_Port:0", true, CM_N640IP, 1234,
         0x03020000, 1000, 0, "0.0.0.0", "", -1},
        {"line held by a host", "N640IP-ALL-SW:3.2 SN1234 L1_Port:1000 L1_Conn:192.168.1.7", true, CM_N640IP, 1234,
         0x03020000, 1000, 0, "192.168.1.7", "", -1},
        {"SN followed by a blank", "N640IP-VCP-SW:1.0 SN L1_Port:7", true, CM_N640IP, 0, 0x01000000, 7, 0, "", "", -1},
        {"SN ends the text", "N640IP-WEB-SW:1.0 SN", true, CM_N640IP, 0, 0x01000000, 0, 0, "", "", -1},
        {"serial ends the text", "L_VI_WF-SW:2 SN77", true, CM_L_VI_WF, 77, 2, 0, 0, "", "", -1},
        {"no SN", "N640IP-ALL-SW:3.2 L1_Port:1000 L1_Conn:0.0.0.0", false, CM_N640IP, -1, 0x03020000, 0, 0, "", "", -1},
        {"SN only before the version", "SN5 N640IP-ALL-SW:3.2 L1_Port:1000", false, CM_NONE, -1, 0x03020000, 0, 0, "",
         "", -1},
        {"SN inside the version field", "N640-WEB-SW:SN5 L1_Port:1000", false, CM_N640_WEB, -1, 0, 0, 0, "", "", -1},
        {"no -SW:", "N640IP-ALL SN1234 L1_Port:1000 L1_Conn:0.0.0.0", false, CM_NONE, -1, 0, 0, 0, "", "", -1},
        {"lower-case sw", "N640IP-ALL-sw:3.2 SN1234 L1_Port:1000", false, CM_NONE, -1, 0, 0, 0, "", "", -1},
        {"empty text", "", false, CM_NONE, -1, 0, 0, 0, "", "", -1},
        {"unknown model still parses", "N641-SW:1.2.3 SN9 L1_Port:4001", true, CM_NONE, 9, 0x01020300, 4001, 0, "", "",
         -1},
        {"model names are case-sensitive", "n640ip-all-SW:1 SN9", true, CM_NONE, 9, 1, 0, 0, "", "", -1},
        {"the whole text before -SW: is the name", " N640IP-ALL-SW:1 SN9", true, CM_NONE, 9, 1, 0, 0, "", "", -1},
        {"version of three parts", "T4V-WEB-SW:2.10.7 SN1", true, CM_T4V_WEB, 1, 0x020A0700, 0, 0, "", "", -1},
        {"version that is no number", "T4V_WF-SW:beta SN1", true, CM_T4V_WF, 1, 0, 0, 0, "", "", -1},
        {"blank right after -SW:", "T4V_WF-SW: 3.2 SN1", true, CM_T4V_WF, 1, 0, 0, 0, "", "", -1},
        {"negative serial", "L_II_WF-SW:1 SN-5", true, CM_L_II_WF, -5, 1, 0, 0, "", "", -1},
        {"serial with letters after it", "L_II_WF-SW:1 SN12x L1_Port:3", true, CM_L_II_WF, 12, 1, 3, 0, "", "", -1},
        {"huge serial saturates", "L_II_WF-SW:1 SN99999999999999999999", true, CM_L_II_WF, 2147483647, 1, 0, 0, "", "",
         -1},
        {"SN inside a later word", "L_II_WF-SW:1 XSN42 L1_Port:3", true, CM_L_II_WF, 42, 1, 3, 0, "", "", -1},
        {"tokens without a colon are skipped", "L_VI_WF-SW:1 SN1 garbage L1_Port:5 more", true, CM_L_VI_WF, 1, 1, 5, 0,
         "", "", -1},
        {"unknown keys are ignored", "L_VI_WF-SW:1 SN1 MAC:02:00:00:00:00:01 Name:x L2_Port:6", true, CM_L_VI_WF, 1, 1,
         0, 6, "", "", -1},
        {"value split at the first colon", "L_VI_WF-SW:1 SN1 L1_Conn:fe80::1 L2_Conn:", true, CM_L_VI_WF, 1, 1, 0, 0,
         "fe80::1", "", -1},
        {"keys are case-sensitive", "L_VI_WF-SW:1 SN1 l1_port:5 LOCK:1", true, CM_L_VI_WF, 1, 1, 0, 0, "", "", -1},
        {"the last of a repeated key wins", "L_VI_WF-SW:1 SN1 L1_Port:5 L1_Port:8", true, CM_L_VI_WF, 1, 1, 8, 0, "",
         "", -1},
        {"keys before the serial do not count", "L_VI_WF-SW:1 L1_Port:5 SN1", true, CM_L_VI_WF, 1, 1, 0, 0, "", "", -1},
        {"highest port", "T4VWEB_MINI-SW:1 SN1 L1_Port:65535", true, CM_T4VWEB_MINI, 1, 1, 65535, 0, "", "", -1},
        {"port above 16 bits is no line", "T4VWEB_MINI-SW:1 SN1 L1_Port:65536 L2_Port:4294968296", true,
         CM_T4VWEB_MINI, 1, 1, 0, 0, "", "", -1},
        {"ports that are no numbers are no line", "T4VWEB_MINI-SW:1 SN1 L1_Port:-1 L2_Port:12ab", true,
         CM_T4VWEB_MINI, 1, 1, 0, 0, "", "", -1},
        {"empty port", "T4VWEB_MINI-SW:1 SN1 L1_Port: L2_Port:+2", true, CM_T4VWEB_MINI, 1, 1, 0, 0, "", "", -1},
        {"negative lock", "L_VI_NFC_WF-SW:1 SN1 Lock:-2", true, CM_L_VI_NFC_WF, 1, 1, 0, 0, "", "", -2},
        {"lock that is no number", "L_VI_NFC_WF-SW:1 SN1 Lock:on", true, CM_L_VI_NFC_WF, 1, 1, 0, 0, "", "", -1},
        {"line end after the last token",
         "L_II_EH_WEB-SW:4.1 SN3 L1_Port:10 L1_Conn:0.0.0.0 L2_Port:11 L2_Conn:0.0.0.0\r\n", true, CM_L_II_EH_WEB, 3,
         0x04010000, 10, 11, "0.0.0.0", "0.0.0.0", -1},
        {"tabs between the fields", "L_VI_EH_WEB-SW:4.1\tSN3\tL1_Port:10\tLock:1", true, CM_L_VI_EH_WEB, 3,
         0x04010000, 10, 0, "", "", 1},
        {"several blanks between the fields", "T4V-WEB_BT-SW:1   SN3    L2_Port:10", true, CM_T4V_WEB_BT, 3, 1, 0, 10,
         "", "", -1},
    };
    // Every expected value differs from these seeds, so a field that some outcome, failure
    // included, leaves unwritten would show.
    for (const CvtCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Left-overs of an earlier answer, which every outcome must replace.
        ConverterModel model = CM_T4V_WF;
        int serial = 42;
        unsigned int version = 42;
        uint16_t port1 = 42, port2 = 42;
        Glib::ustring conn1 = "earlier", conn2 = "earlier";
        int lock = 42;
        // On failure, the model and version found before the missing SN are still reported, while
        // the serial becomes -1 and both lines stay empty.
        EXPECT_EQ(c.ok, ParseUdpCvtInfo(c.text, model, serial, version, port1, port2, conn1, conn2, lock));
        EXPECT_EQ(c.model, model);
        EXPECT_EQ(c.serial, serial);
        // A version whose first character is not a digit, such as beta or a blank right after
        // -SW:, reads as 0.
        EXPECT_EQ(c.version, version) << std::hex << version;
        EXPECT_EQ(c.port1, port1);
        EXPECT_EQ(c.port2, port2);
        EXPECT_EQ(c.conn1, conn1.raw());
        EXPECT_EQ(c.conn2, conn2.raw());
        EXPECT_EQ(c.lock, lock);
    }
}

TEST(UdpCvtInfo, MapsEveryModelName)
{
    // Names must match whole and in the same case: a prefix, a longer name or an empty name gives
    // CM_NONE, while the three N640IP variants share one model.
    const struct {
        const char* name;
        ConverterModel model;
    } names[] = {
        {"N640IP-ALL", CM_N640IP},       {"N640IP-VCP", CM_N640IP},       {"N640IP-WEB", CM_N640IP},
        {"N640-WEB", CM_N640_WEB},       {"T4V-WEB", CM_T4V_WEB},         {"L_II_WF", CM_L_II_WF},
        {"L_VI_WF", CM_L_VI_WF},         {"T4V-WEB_BT", CM_T4V_WEB_BT},   {"T4V_WF", CM_T4V_WF},
        {"L_II_EH_WEB", CM_L_II_EH_WEB}, {"L_VI_EH_WEB", CM_L_VI_EH_WEB}, {"T4VWEB_MINI", CM_T4VWEB_MINI},
        {"L_VI_NFC_WF", CM_L_VI_NFC_WF}, {"N640IP", CM_NONE},             {"N640IP-ALLX", CM_NONE},
        {"T4V-WEB_B", CM_NONE},          {"", CM_NONE},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        // Only the name varies; the rest is the shortest text that parses.
        const std::string text = std::string(n.name) + "-SW:1 SN1";
        ConverterModel model = CM_NONE;
        int serial = 0, lock = 0;
        unsigned int version = 0;
        uint16_t port1 = 0, port2 = 0;
        Glib::ustring conn1, conn2;
        ASSERT_TRUE(ParseUdpCvtInfo(text.c_str(), model, serial, version, port1, port2, conn1, conn2, lock));
        EXPECT_EQ(n.model, model);
    }
}

TEST(UdpCvtInfo, AddressesThatAreNoUtf8AreMadeValid)
{
    ConverterModel model = CM_NONE;
    int serial = 0, lock = 0;
    unsigned int version = 0;
    uint16_t port1 = 0, port2 = 0;
    Glib::ustring conn1, conn2;
    // Two invalid bytes in the first address, and a valid two-byte UTF-8 character in the second.
    ASSERT_TRUE(ParseUdpCvtInfo("N640IP-ALL-SW:1 SN1 L1_Conn:10.\xff\xfe.1 L2_Conn:h\xc3\xa9te", model, serial,
                                version, port1, port2, conn1, conn2, lock));
    // The address must become valid UTF-8 and still keep its readable start.
    EXPECT_TRUE(conn1.validate());
    EXPECT_NE(std::string::npos, conn1.raw().find("10.")) << conn1.raw();
    EXPECT_EQ("h\xc3\xa9te", conn2.raw()) << "valid UTF-8 passes unchanged";
}

} // namespace
