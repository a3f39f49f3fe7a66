#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ComPortFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kVersion180 = 0x01080000u;
// The emulator's "Nov 16 2010 12:00:00", read in the tests' zone, UTC.
constexpr int64_t kBuildTime = 1289908800;

class ComPortList : public ComPortFixture {};

bool IsInfoRequest(const emu::SEmuRequest& r)
{
    return r.kind == emu::SEmuRequest::Kind::Text && r.text == "i";
}

// A reader behind an adapter that is there when the thread starts, identified through the tty.
struct SIdentCase {
    const char* name;
    const char* vendor;
    const char* modelEnc;
    const char* emuModel;
    unsigned rate; ///< the line rate the identification must use
    MyStatus status;
    ReaderModel model;
    int serial;
};

void PrintTo(const SIdentCase& c, std::ostream* os)
{
    *os << c.name;
}

const SIdentCase kIdentCases[] = {
    {"MifareAdapter", "VH", kMifareAdapter, "Q-7 USB MF", 9600, MY_OK, RM_Q7_USB_MF, 4711},
    // The product string alone picks the rate this reader listens at.
    {"Kp24AdapterAtItsOwnRate", "VH", kKp24Adapter, "KP-2400", 115200, MY_OK, RM_KP2400, 4711},
    {"Kp24BehindAnotherProductString", "VH", kMifareAdapter, "KP-2400", 9600, MY_NO_RESPONSE,
     RM_Q7_USB_MF, -1},
    // An FTDI adapter tells nothing of the reader; the answer does.
    {"FtdiAdapterNamedByTheAnswer", "FTDI", "FT232R\\x20USB\\x20UART", "Q-7 EHR", 9600, MY_OK, RM_Q7_EHR, 4711},
};

class IdentifiedBehindTheTty : public ComPortFixture, public testing::WithParamInterface<SIdentCase> {};

TEST_P(IdentifiedBehindTheTty, ListedWithWhatTheReaderSaid)
{
    const SIdentCase& c = GetParam();
    const std::string node = m_Bed.Plug({"ttyUSB0", c.vendor, c.modelEnc});
    emu::CReaderEmuServer& reader = Serve(node, c.emuModel);
    StartThread();

    ASSERT_TRUE(WaitUntil([&] { return Listed(node).has_value(); }));
    const SReader r = *Listed(node);
    EXPECT_EQ(r.Type, PT_COMPORT);
    EXPECT_EQ(r.Client, "");
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Model, c.model);
    EXPECT_EQ(r.SerialNumber, c.serial);
    EXPECT_EQ(r.Version, c.status == MY_OK ? kVersion180 : 0u);
    EXPECT_EQ(r.BuildTime, c.status == MY_OK ? kBuildTime : 0);
    EXPECT_FALSE(r.Stale);
    EXPECT_EQ(Readers().size(), 1u);

    const std::vector<unsigned> rates = m_Bed.LineRates(node);
    ASSERT_FALSE(rates.empty()) << "the line was never set up";
    EXPECT_EQ(rates, std::vector<unsigned>(rates.size(), c.rate));
    if (c.status == MY_OK) {
        EXPECT_TRUE(reader.WaitForRequest(IsInfoRequest, 0));
    }
    EXPECT_EQ(m_Bed.OpenDescriptors("ttyUSB0"), 0u) << "the identification left the port open";
}

INSTANTIATE_TEST_SUITE_P(ComPortList, IdentifiedBehindTheTty, testing::ValuesIn(kIdentCases),
                         [](const testing::TestParamInfo<SIdentCase>& row) { return std::string(row.param.name); });

// Which adapters are taken for the maker's, and the model each one's product string suggests.
// No reader answers, so a listed port carries the guess as its model.
struct SAdapterCase {
    const char* name;
    CUdevTestbed::SSerialDevice device;
    bool listed;
    ReaderModel hint;
    unsigned rate;
};

void PrintTo(const SAdapterCase& c, std::ostream* os)
{
    *os << c.name;
}

const SAdapterCase kAdapterCases[] = {
    {"MakerMifareAdapter", {"ttyUSB0", "VH", kMifareAdapter}, true, RM_Q7_USB_MF, 9600},
    {"MakerRfidAdapter", {"ttyUSB0", "Varnholt", "USB\\x20Varnholt\\x20RFID\\x20Adapter"}, true, RM_Q7_RD_ALL, 9600},
    {"MakerEhrAdapter", {"ttyUSB0", "Vrnhlt", "USB\\x20Varnholt\\x20Adapter\\x20Q-7\\x20EHR"}, true, RM_Q7_EHR, 9600},
    {"FtdiAdapterWithItsOwnName", {"ttyUSB0", "FTDI", "FT232R\\x20USB\\x20UART"}, true, RM_NONE, 9600},
    {"FtdiAdapterNamedAsKp24", {"ttyUSB0", "FTDI", kKp24Adapter}, true, RM_KP2400, 115200},
    {"NoProductString", {"ttyUSB0", "VH", ""}, true, RM_NONE, 9600},
    {"OtherVendor", {"ttyUSB0", "Prolific", kMifareAdapter}, false, RM_NONE, 0},
    {"VendorInOtherCase", {"ttyUSB0", "vh", kMifareAdapter}, false, RM_NONE, 0},
    {"NoVendorString", {"ttyUSB0", "", kMifareAdapter}, false, RM_NONE, 0},
    {"BuiltInPort", {"ttyS0", "", "", false}, false, RM_NONE, 0},
};

class AdapterFilter : public ComPortFixture, public testing::WithParamInterface<SAdapterCase> {};

TEST_P(AdapterFilter, ListsOnlyTheMakersAdapters)
{
    const SAdapterCase& c = GetParam();
    const std::string node = m_Bed.Plug(c.device);
    // Listed by the same rebuild: once it is there, the rebuild has looked at the other device too.
    const std::string witness = m_Bed.Plug({"ttyUSB9", "VH", kMifareAdapter});
    Serve(witness, "Q-7 USB MF");
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return Listed(witness).has_value(); }));

    if (c.listed) {
        ASSERT_TRUE(WaitUntil([&] { return Listed(node).has_value(); }));
        const SReader r = *Listed(node);
        EXPECT_EQ(r.Status, MY_NO_RESPONSE);
        EXPECT_EQ(r.Model, c.hint);
        EXPECT_EQ(r.SerialNumber, -1);
        const std::vector<unsigned> rates = m_Bed.LineRates(node);
        ASSERT_FALSE(rates.empty());
        EXPECT_EQ(rates, std::vector<unsigned>(rates.size(), c.rate));
    } else {
        EXPECT_EQ(LogCount(StartPoll(node)), 0u);
        EXPECT_FALSE(Listed(node));
        EXPECT_TRUE(m_Bed.LineRates(node).empty()) << "a port that is not the maker's was opened";
    }
    EXPECT_EQ(Readers().size(), c.listed ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(ComPortList, AdapterFilter, testing::ValuesIn(kAdapterCases),
                         [](const testing::TestParamInfo<SAdapterCase>& row) { return std::string(row.param.name); });

TEST_F(ComPortList, PluggedInWhileRunningIsListed)
{
    // Its warning shows that the first rebuild, and with it the monitor, is there.
    const std::string foreign = m_Bed.Plug({"ttyUSB0", "Prolific", ""});
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return LogCount(UnknownUsb(foreign, "Prolific")) == 1; }));
    EXPECT_TRUE(Readers().empty());

    const std::string node = m_Bed.Plug({"ttyUSB1", "VH", kMifareAdapter});
    Serve(node, "Q-7 USB MF");
    ASSERT_TRUE(WaitUntil([&] { return Listed(node).has_value(); }));
    EXPECT_EQ(Listed(node)->Status, MY_OK);
    EXPECT_EQ(Listed(node)->Model, RM_Q7_USB_MF);
    EXPECT_EQ(Listed(node)->SerialNumber, kSerial);
    EXPECT_EQ(LogCount(Created(node)), 1u);
    EXPECT_EQ(LogCount(Created(foreign)), 0u);
}

TEST_F(ComPortList, UnpluggedReaderLeavesTheList)
{
    const std::string gone = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    const std::string stays = m_Bed.Plug({"ttyUSB1", "VH", kMifareAdapter});
    Serve(gone, "Q-7 USB MF");
    Serve(stays, "Q-7 USB MF");
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return Listed(gone) && Listed(stays); }));

    m_Bed.Unplug("ttyUSB0");
    ASSERT_TRUE(WaitUntil([&] { return !Listed(gone); }));
    EXPECT_TRUE(Listed(stays));
    EXPECT_EQ(LogCount(Removed(gone)), 1u);
}

TEST_F(ComPortList, OtherVendorWarnedOncePerRebuild)
{
    const std::string first = m_Bed.Plug({"ttyUSB0", "Prolific", ""});
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return LogCount(UnknownUsb(first, "Prolific")) == 1; }));

    // Another vendor's adapter is not even announced as new: no rebuild, no warning for it yet.
    const std::string second = m_Bed.Plug({"ttyUSB1", "1a86", ""});
    const std::string reader = m_Bed.Plug({"ttyUSB2", "VH", kMifareAdapter});
    Serve(reader, "Q-7 USB MF");
    ASSERT_TRUE(WaitUntil([&] { return Listed(reader).has_value(); }));

    EXPECT_EQ(LogCount(UnknownUsb(first, "Prolific")), 2u);
    EXPECT_EQ(LogCount(UnknownUsb(second, "1a86")), 1u);
    EXPECT_EQ(LogCount(Created(second)), 0u);
    EXPECT_EQ(Readers().size(), 1u);
}

// What each announcement does. Another vendor's adapter is present throughout: each rebuild
// warns about it once, so its warnings count the rebuilds.
struct SEventCase {
    const char* name;
    bool onMakerDevice;
    const char* action;
    bool rebuilds;
};

void PrintTo(const SEventCase& c, std::ostream* os)
{
    *os << c.name;
}

const SEventCase kEventCases[] = {
    {"ChangeOfMakerDevice", true, "change", false},
    {"ChangeOfOtherDevice", false, "change", false},
    {"BindOfMakerDevice", true, "bind", false},
    {"AddOfOtherVendorsDevice", false, "add", false},
    {"AddOfMakerDevice", true, "add", true},
    {"RemoveOfAnyDevice", false, "remove", true},
};

class EventAction : public ComPortFixture, public testing::WithParamInterface<SEventCase> {};

TEST_P(EventAction, RebuildsOnlyOnAddOrRemove)
{
    const SEventCase& c = GetParam();
    const std::string other = m_Bed.Plug({"ttyUSB0", "Prolific", ""});
    const std::string maker = m_Bed.Plug({"ttyUSB1", "VH", kMifareAdapter});
    Serve(maker, "Q-7 USB MF");
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return Listed(maker).has_value(); }));
    const std::string warning = UnknownUsb(other, "Prolific");
    ASSERT_EQ(LogCount(warning), 1u);

    m_Bed.Uevent(c.onMakerDevice ? "ttyUSB1" : "ttyUSB0", c.action);
    if (c.rebuilds) {
        EXPECT_TRUE(WaitUntil([&] { return LogCount(warning) == 2; }));
    } else {
        // A rebuild follows an announcement within a pass; this is ample time for a wrong one.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(LogCount(warning), 1u);
    }
    // The thread is still listening: a removal always rebuilds.
    const std::size_t before = LogCount(warning);
    m_Bed.Uevent("ttyUSB0", "remove");
    EXPECT_TRUE(WaitUntil([&] { return LogCount(warning) == before + 1; }));
    EXPECT_TRUE(Listed(maker));
}

INSTANTIATE_TEST_SUITE_P(ComPortList, EventAction, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<SEventCase>& row) { return std::string(row.param.name); });

TEST_F(ComPortList, AutoPollOffKeepsListedReadersAndIdentifiesNoNewOnes)
{
    const std::string listed = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    const std::string other = m_Bed.Plug({"ttyUSB2", "Prolific", ""});
    Serve(listed, "Q-7 USB MF");
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return Listed(listed).has_value(); }));
    const std::string warning = UnknownUsb(other, "Prolific");
    ASSERT_EQ(LogCount(warning), 1u);

    m_Thread->SetAutoPollPort(false);
    const std::string fresh = m_Bed.Plug({"ttyUSB1", "VH", kMifareAdapter});
    emu::CReaderEmuServer& freshReader = Serve(fresh, "Q-7 USB MF");
    ASSERT_TRUE(WaitUntil([&] { return LogCount(warning) == 2; }));
    EXPECT_EQ(LogCount(Created(fresh)), 1u);
    EXPECT_TRUE(Listed(listed)) << "a reader still plugged in left the list";

    m_Bed.Unplug("ttyUSB0");
    ASSERT_TRUE(WaitUntil([&] { return !Listed(listed); }));
    // Two rebuilds saw the new adapter; neither may have started identifying it.
    EXPECT_FALSE(Listed(fresh));
    EXPECT_EQ(LogCount(StartPoll(fresh)), 0u);
    EXPECT_EQ(freshReader.RequestCount(), 0u);
    EXPECT_TRUE(m_Bed.LineRates(fresh).empty());
    EXPECT_TRUE(Readers().empty());
}

TEST_F(ComPortList, AnnouncementsArrivingTogetherAreAllTaken)
{
    const std::string node = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    Serve(node, "Q-7 USB MF");
    // Sent from the search thread itself, between two passes, so that both announcements wait in
    // the socket when it next looks: one wake-up for the two, the removal second.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    m_Hook = [this, node, sent] {
        if (!Listed(node))
            return false;
        m_Bed.Uevent("ttyUSB0", "change");
        m_Bed.Unplug("ttyUSB0");
        *sent = true;
        return true;
    };
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return sent->load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !Listed(node); }, 3000)) << "the removal behind the change was not taken";
}

TEST_F(ComPortList, UnplugDuringIdentificationDropsThePort)
{
    // Nobody answers: the identification would take two timeouts, far longer than the unplug.
    const std::string node = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    StartThread();
    ASSERT_TRUE(WaitUntil([&] { return !m_Bed.LineRates(node).empty(); }));
    ASSERT_EQ(m_Bed.OpenDescriptors("ttyUSB0"), 1u);

    m_Bed.Unplug("ttyUSB0");
    EXPECT_TRUE(WaitUntil([&] { return m_Bed.OpenDescriptors("ttyUSB0") == 0; }));
    const SSearchTiming timing = FastTiming();
    std::this_thread::sleep_for(timing.identTimeout * timing.identAttempts + timing.reopenDelay + 200ms);
    EXPECT_FALSE(Listed(node));
    EXPECT_EQ(LogCount("stop poll port " + node), 0u) << "the identification went on after the unplug";
}

} // namespace
