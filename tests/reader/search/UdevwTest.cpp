/*
 * Tests the udevw wrapper in two ways: a table of escaped strings run through udevw::DecodeString
 * as parameterized cases, and a fixture that plugs fake tty devices into a umockdev testbed and
 * drives CContext, CEnumerator, CDevice and CMonitor against them. Each fixture test gets its own
 * testbed and a context created in SetUp, and is skipped unless the process runs under the
 * umockdev preload. An enumerator has to scan before it is iterated, and a monitor has to be
 * filtered and enabled before it hands out devices.
 */
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CUdevTestbed.h"
#include "reader/search/udevw.h"

namespace {

struct SDecodeCase {
    const char* name;
    std::string encoded;
    std::string decoded;
};

// gtest calls this to print a row, so a failing case is shown by its name instead of the raw bytes
// of its strings.
void PrintTo(const SDecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only a lowercase \x followed by two characters is an escape. A backslash that starts none, or an
// escape cut short at the end, is copied as written. In "\\\\x41" the first backslash is kept and
// the second begins an escape, giving a backslash and "A".
const SDecodeCase kDecodeCases[] = {
    {"EscapedBlanks", "USB\\x20VH\\x20Mifare\\x20Adapter", "USB VH Mifare Adapter"},
    {"Empty", "", ""},
    {"NothingEscaped", "FT232R USB UART", "FT232R USB UART"},
    {"EscapeAtTheVeryEnd", "VH\\x21", "VH!"},
    {"BackslashAtTheEnd", "Adapter\\", "Adapter\\"},
    {"EscapeCutShort", "Adapter\\x2", "Adapter\\x2"},
    {"EscapeCutShorter", "Adapter\\x", "Adapter\\x"},
    {"BackslashNotFollowedByX", "C:\\n20", "C:\\n20"},
    {"UpperCaseXIsNoEscape", "\\X41", "\\X41"},
    {"BackslashBeforeAnEscape", "\\\\x41", "\\A"},
    {"HexDigitsOfEitherCase", "\\x4a\\x4A", "JJ"},
    {"BytesAbove127", "Caf\\xc3\\xa9", "Caf\xc3\xa9"},
    {"NulByte", "a\\x00b", std::string("a\0b", 3)},
    // Not hex: each such character counts as -1, so 16 * -1 - 1 = -17, which is 0xEF in a byte.
    {"NotHexDigits", "\\xZZ", "\xEF"},
    {"EscapesBackToBack", "\\x41\\x42\\x43", "ABC"},
};

class DecodeStringTest : public testing::TestWithParam<SDecodeCase> {};

TEST_P(DecodeStringTest, Decodes)
{
    EXPECT_EQ(udevw::DecodeString(GetParam().encoded), GetParam().decoded);
}

// Each row's name becomes its test name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Udevw, DecodeStringTest, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<SDecodeCase>& row) { return std::string(row.param.name); });

std::string Text(const char* s)
{
    // Null results from the wrapper become "(null)" because a std::string cannot be built from a
    // null pointer.
    return s ? s : "(null)";
}

/// The wrapper against libudev itself, over devices of a umockdev testbed.
class UdevwTestbedTest : public testing::Test {
protected:
    void SetUp() override
    {
        // SetUp returns here without creating the context, and the test body is not run.
        if (!m_Bed.Mocked())
            GTEST_SKIP() << "needs umockdev: run under LD_PRELOAD=libumockdev-preload.so.0";
        m_Context.New();
    }

    CUdevTestbed m_Bed;
    udevw::CContext m_Context;
};

TEST_F(UdevwTestbedTest, EnumeratesEveryTtyWithItsUsbParent)
{
    m_Bed.Plug({"ttyUSB0", "VH", "USB\\x20VH\\x20Mifare\\x20Adapter"});
    m_Bed.Plug({"ttyS0", "", "", false});
    m_Bed.Plug({"ttyUSB1", "FTDI", ""});

    udevw::CEnumerator devices(m_Context);
    devices.match_subsystem("tty");
    ASSERT_TRUE(devices.scan_devices());
    std::vector<std::string> seen;
    for (const udevw::CDevice& tty : devices) {
        const std::string name = Text(tty.get_system_name());
        EXPECT_EQ(Text(tty.get_device_node()), "/dev/" + name);
        EXPECT_EQ(Text(tty.get_subsystem()), "tty");
        const std::optional<udevw::CDevice> usb = tty.get_parent_with_subsystem_devtype("usb", "usb_device");
        // "-" marks a tty without a usb_device ancestor; ttyS0 is expected to be the one such
        // device.
        std::string vendor = "-";
        if (usb)
            vendor = Text(usb->get_property("ID_VENDOR"));
        seen.push_back(name + " " + vendor);
    }
    // The enumeration order is not relied on, so the names are sorted before comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"ttyS0 -", "ttyUSB0 VH", "ttyUSB1 FTDI"}));
}

TEST_F(UdevwTestbedTest, IteratorWalksAndEnds)
{
    m_Bed.Plug({"ttyUSB0", "VH", ""});
    m_Bed.Plug({"ttyUSB1", "VH", ""});

    udevw::CEnumerator devices(m_Context);
    devices.match_subsystem("tty");
    // The inner try checks the message and rethrows, so EXPECT_THROW still sees the
    // std::logic_error raised by begin() before any scan.
    EXPECT_THROW(
        {
            try {
                devices.begin();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Attempted to iterate over udev devices without first scanning");
                throw;
            }
        },
        std::logic_error);
    ASSERT_TRUE(devices.scan_devices());

    udevw::CEnumerator::iterator it = devices.begin();
    ASSERT_NE(it, devices.end());
    const std::string first = Text(it->get_system_name());
    // Post-increment yields a copy that still refers to the first device while it itself moves to
    // the second.
    const udevw::CEnumerator::iterator before = it++;
    EXPECT_EQ(Text(before->get_system_name()), first);
    ASSERT_NE(it, devices.end());
    EXPECT_NE(Text(it->get_system_name()), first);
    EXPECT_EQ(++it, devices.end());
    // At end the iterator holds no device, so dereferencing throws, and incrementing it again
    // leaves it at end.
    EXPECT_THROW((void)*it, std::bad_optional_access);
    EXPECT_EQ(++it, devices.end());
}

TEST_F(UdevwTestbedTest, MatchesNarrowTheSearch)
{
    m_Bed.Plug({"ttyUSB0", "VH", ""});
    m_Bed.Plug({"ttyUSB1", "VH", ""});

    udevw::CEnumerator byName(m_Context);
    byName.match_subsystem("tty");
    byName.match_sysname("ttyUSB1");
    ASSERT_TRUE(byName.scan_devices());
    std::vector<std::string> names;
    for (const udevw::CDevice& d : byName)
        names.push_back(Text(d.get_system_name()));
    EXPECT_EQ(names, std::vector<std::string>{"ttyUSB1"});

    const std::optional<udevw::CDevice> usb =
        byName.begin()->get_parent_with_subsystem_devtype("usb", "usb_device");
    ASSERT_TRUE(usb);
    udevw::CEnumerator byParent(m_Context);
    // Matching on the USB parent found through ttyUSB1 limits the scan to ttys below that parent,
    // which again yields ttyUSB1 alone.
    byParent.match_parent(*usb);
    byParent.match_subsystem("tty");
    ASSERT_TRUE(byParent.scan_devices());
    names.clear();
    for (const udevw::CDevice& d : byParent)
        names.push_back(Text(d.get_system_name()));
    EXPECT_EQ(names, std::vector<std::string>{"ttyUSB1"});
}

TEST_F(UdevwTestbedTest, CopiesKeepTheirOwnReferences)
{
    m_Bed.Plug({"ttyUSB0", "Varnholt", "USB\\x20Varnholt\\x20RFID\\x20Adapter"});

    std::optional<udevw::CDevice> usb;
    {
        udevw::CContext context;
        context.New();
        std::optional<udevw::CDevice> tty = context.device_from_syspath(m_Bed.TtyPath("ttyUSB0"));
        ASSERT_TRUE(tty);
        // The parent is lent by its child; the copy must hold it after both child and context go.
        usb = tty->get_parent_with_subsystem_devtype("usb", "usb_device");
        ASSERT_TRUE(usb);
    }
    // The scope has ended, so the context and the child are gone; after the reset only this copy
    // refers to the device.
    udevw::CDevice copy = *usb;
    usb.reset();
    EXPECT_EQ(Text(copy.get_property("ID_VENDOR")), "Varnholt");
    EXPECT_EQ(Text(copy.get_device_type()), "usb_device");
    // The returned map carries the device's properties, including the encoded model name that the
    // testbed plugged.
    const std::map<std::string, std::string> properties = copy.get_device_attributes();
    EXPECT_EQ(properties.count("ID_MODEL_ENC"), 1u);
    EXPECT_EQ(properties.at("ID_VENDOR"), "Varnholt");

    udevw::CDevice moved = std::move(copy);
    EXPECT_TRUE(moved);
    EXPECT_EQ(Text(moved.get_property("ID_VENDOR")), "Varnholt");
}

TEST_F(UdevwTestbedTest, DevicesCompareByPath)
{
    m_Bed.Plug({"ttyUSB0", "VH", ""});
    m_Bed.Plug({"ttyUSB1", "VH", ""});

    const std::optional<udevw::CDevice> a = m_Context.char_device_from_devnum(makedev(188, 0));
    const std::optional<udevw::CDevice> b = m_Context.char_device_from_devnum(makedev(188, 1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Text(a->get_system_name()), "ttyUSB0");
    EXPECT_EQ(a->get_device_num(), makedev(188, 0));
    const std::optional<udevw::CDevice> again = m_Context.device_from_syspath(Text(a->get_system_path()));
    ASSERT_TRUE(again);
    // Devices reached once by device number and once by system path compare equal, because
    // equality goes by path.
    EXPECT_TRUE(*a == *again);
    EXPECT_FALSE(*a != *again);
    EXPECT_TRUE(*a != *b);
    EXPECT_FALSE(m_Context.device_from_syspath("/sys/devices/no/such/device"));
}

TEST_F(UdevwTestbedTest, MonitorDeliversOnlyWhatItsFilterLets)
{
    udevw::CMonitor monitor(m_Context);
    // A monitor that has not been enabled tests false.
    EXPECT_FALSE(monitor);
    EXPECT_FALSE(monitor.receive_device()) << "a monitor that is not receiving has nothing to give";
    ASSERT_TRUE(monitor.add_filter_by_subsystem("tty"));
    ASSERT_TRUE(monitor.enable());
    EXPECT_TRUE(monitor);
    EXPECT_GE(monitor.get_fd(), 0);

    // Nothing waiting: the answer comes at once rather than blocking the caller's loop.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(monitor.receive_device());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    // umockdev announces the USB device, its interface and its tty; the filter passes the tty only.
    m_Bed.Plug({"ttyUSB0", "VH", ""});
    m_Bed.Uevent("ttyUSB0", "change");
    std::vector<std::string> got;
    // Polls without blocking for about a second at most, with 10 ms sleeps, and stops once two
    // events are in.
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        if (const std::optional<udevw::CDevice> d = monitor.receive_device())
            got.push_back(Text(d->get_action()) + " " + Text(d->get_subsystem()) + " " + Text(d->get_device_node()));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"add tty /dev/ttyUSB0", "change tty /dev/ttyUSB0"}));
    // The USB device and its interface were also announced, so an empty result here shows the
    // filter held them back.
    EXPECT_FALSE(monitor.receive_device());
}

} // namespace
