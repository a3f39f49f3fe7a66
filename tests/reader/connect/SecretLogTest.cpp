// Whole sessions at log level debug with every kind of secret the program sends: the debug log
// must give away neither a key or password nor a checksum computed over one.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "CcidFixture.h"
#include "SecretLog.h"

namespace {

// Bytes that occur nowhere else in the sessions (commands, identifiers, block data), and UIDs
// without the digits 0 and 1, which a two-byte checksum below 0x1000 always has.
constexpr long kClassicKey = 0x3CA75E91D26B;
const std::vector<uint8_t> kClassicKeySent = {0x6B, 0xD2, 0x91, 0x5E, 0xA7, 0x3C};
const MfPlusKey kPlusKey = {0x9E, 0x27, 0xC4, 0x5B, 0xE8, 0x3D, 0xA6, 0x71,
                            0xF2, 0x4C, 0x8B, 0x36, 0xD9, 0x62, 0xAF, 0x57};
constexpr unsigned kTemicPassword = 0x5AC3E71Bu;
const std::vector<uint8_t> kTemicPasswordSent = {0x1B, 0xE7, 0xC3, 0x5A};
constexpr const char* kBlock = "2468ACE2468ACE2468ACE2468ACE2468";

struct SecretCase {
    const char* name;
    const char* model;
    bool tcp;
    const char* setup; ///< emulator command before the card comes ("" for none)
    std::string cardFile;
    std::function<void(SCardReadSettings&)> settings;
    std::vector<uint8_t> secret; ///< the user's secret as the reader must receive it
    bool retried;                ///< a frame with a secret is sent twice
};

void ClassicKey(SCardReadSettings& rs, bool keyB)
{
    rs.mfcEnabled = true;
    rs.mfcSector = 1;
    rs.mfcBlock = 1;
    rs.mfcKeyB = keyB;
    rs.mfcByMask = false;
    rs.mfcKey = kClassicKey;
}

const std::string kClassicCard = std::string("type \"Mifare Classic 1K\"\nuid 8C9DAEBF\nkeya 1 3CA75E91D26B\n"
                                             "keyb 1 3CA75E91D26B\nblock 5 ") +
                                 kBlock + "\n";

const SecretCase kCases[] = {
    {"ClassicKeyA", "Q-7 USB MF", false, "", kClassicCard, [](SCardReadSettings& rs) { ClassicKey(rs, false); },
     kClassicKeySent, false},
    {"ClassicKeyBOverTcp", "Lattice III Net", true, "", kClassicCard,
     [](SCardReadSettings& rs) { ClassicKey(rs, true); }, kClassicKeySent, false},
    // The first authentication is lost on its way, so the same frame goes out again.
    {"ClassicRetried", "Q-7 USB MF", false, "ignore 50 1", kClassicCard,
     [](SCardReadSettings& rs) { ClassicKey(rs, false); }, kClassicKeySent, true},
    {"PlusAesKey", "Q-7 USB MF", false, "",
     std::string("type \"Mifare Plus 2K\"\nuid E7D6C5B4A39F8E\naeskey 4002 9E27C45BE83DA671F24C8B36D962AF57\nblock 5 ") +
         kBlock + "\n",
     [](SCardReadSettings& rs) {
         rs.mfpEnabled = true;
         rs.mfpSector = 1;
         rs.mfpBlock = 1;
         rs.mfpByMask = false;
         rs.mfpKey = kPlusKey;
     },
     std::vector<uint8_t>(kPlusKey.begin(), kPlusKey.end()), false},
    {"TemicPassword", "Q-7 EHR", false, "",
     "type Temic\nuid 23456789ABCDEF23\nparam 1 1\npassword 5AC3E71B\nblock 1 2468ACE2\n",
     [](SCardReadSettings& rs) {
         rs.tmcEnabled = true;
         rs.tmcData = true;
         rs.tmcBlock = 1;
         rs.tmcCount = 1;
         rs.tmcByPassword = true;
         rs.tmcPassword = kTemicPassword;
     },
     kTemicPasswordSent, false},
};

void PrintTo(const SecretCase& c, std::ostream* os)
{
    *os << c.name;
}

/// Checks the log against every secret the emulator received; `secret` must be among them.
void ExpectNoLeak(const std::string& log, const std::vector<emu::SEmuRequest>& requests,
                  const std::vector<uint8_t>& secret, bool retried)
{
    const std::vector<SSecretFrame> frames = SecretFrames(requests);
    std::size_t withSecret = 0;
    for (const SSecretFrame& f : frames)
        if (f.secret == secret)
            ++withSecret;
    ASSERT_GE(withSecret, retried ? 2u : 1u) << "the reader did not receive the secret as often as expected";
    if (retried) {
        std::vector<std::string> seen;
        bool again = false;
        for (const SSecretFrame& f : frames) {
            again = again || std::find(seen.begin(), seen.end(), f.what) != seen.end();
            seen.push_back(f.what);
        }
        EXPECT_TRUE(again) << "a frame with a secret is repeated as it was";
    }
    // A repeated frame is looked for once.
    std::vector<SSecretFrame> distinct;
    for (const SSecretFrame& f : frames)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const SSecretFrame& d) { return d.what == f.what; }))
            distinct.push_back(f);
    std::vector<int> shown;
    const std::vector<std::string> leaks = SecretLeaks(log, distinct, &shown);
    for (std::size_t i = 0; i < distinct.size(); ++i)
        EXPECT_GE(shown[i], 1) << "no traffic line shows " << distinct[i].what << ", so the search missed it\n" << log;
    for (const std::string& leak : leaks)
        ADD_FAILURE() << leak;
}

class SecretLogTest : public ConnectFixture, public testing::WithParamInterface<SecretCase> {};

TEST_P(SecretLogTest, NeitherSecretNorItsChecksumReachesTheLog)
{
    const SecretCase& c = GetParam();
    c.settings(m_Read);
    StartEmu(c.model, c.tcp);
    if (*c.setup)
        Emu(c.setup);
    Connect();
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(c.cardFile);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].dataStatus, MY_OK) << get_my_error_text(m_Cards[0].dataStatus);
    // The program closes the port, with its last words, before the log is read.
    m_Thread.reset();
    ExpectNoLeak(Log(), m_Emu->Requests(), c.secret, c.retried);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SecretLogTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SecretCase>& p) { return std::string(p.param.name); });

using SecretLogCcidTest = CcidTest;

TEST_F(SecretLogCcidTest, LoadKeyLeavesNoTraceOfTheKey)
{
    ClassicKey(m_Read, false);
    StartCard();
    ConnectCcid();
    ASSERT_TRUE(WaitConnected());
    PlaceCardFile(kClassicCard);
    ASSERT_TRUE(WaitCards(1));
    EXPECT_EQ(m_Cards[0].dataStatus, MY_OK) << get_my_error_text(m_Cards[0].dataStatus);
    m_Thread.reset();
    ExpectNoLeak(Log(), m_Emu->Requests(), kClassicKeySent, false);
}

using SecretLogScanTest = ConnectFixture;

// keyslate-scan writes the window's debug log when the settings ask for it, with the same masking.
TEST_F(SecretLogScanTest, ScanToolWritesTheLogWithoutTheKey)
{
    const std::string config = m_Dir.Path("config");
    for (const std::string& dir : {config, config + "/glib-2.0", config + "/glib-2.0/settings"})
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    std::ofstream(config + "/glib-2.0/settings/keyfile")
        << "[org/keyslate/KeySlate]\ndebug-write-log=true\ndebug-log-level='debug'\n"
           "read-mfc-enabled=true\nread-mfc-sector=1\nread-mfc-block=1\nread-mfc-by-key-b=false\n"
           "read-mfc-by-mask=false\nread-mfc-key="
        << kClassicKey << "\n";
    StartEmu("Q-7 USB MF");
    const std::string command = "GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" + config + " " KEYSLATE_SCAN_PATH " --port comport:" + m_Emu->PortName() +
                                " --model \"Q-7 USB MF\" --seconds 4";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // A card lying there while the tool connects is not reported, so it comes once connected.
    std::string out;
    char buf[512];
    if (std::fgets(buf, sizeof(buf), pipe))
        out += buf;
    PlaceCardFile(kClassicCard);
    while (std::fgets(buf, sizeof(buf), pipe))
        out += buf;
    ::pclose(pipe);
    ASSERT_NE(out.find("card Mifare Classic 1K 8C9DAEBF data"), std::string::npos) << out;

    // The window's log, in the folder the tool creates when it is missing.
    std::ifstream file(config + "/keyslate/keyslate.log");
    ASSERT_TRUE(file) << "no log in " << config;
    std::stringstream log;
    log << file.rdbuf();
    ExpectNoLeak(log.str(), m_Emu->Requests(), kClassicKeySent, false);
}

} // namespace
