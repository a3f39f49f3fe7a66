// Identification of a serial reader when it does not answer at once: its attempts, what is written
// between them, and busy readers looked at again later.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ComPortFixture.h"
#include "core/CFileHandle.h"

namespace {

using namespace std::chrono_literals;

class Identification : public ComPortFixture {};

std::vector<std::string> TextRequests(const emu::CReaderEmuServer& reader)
{
    std::vector<std::string> texts;
    for (const emu::SEmuRequest& r : reader.Requests())
        if (r.kind == emu::SEmuRequest::Kind::Text)
            texts.push_back(r.text);
    return texts;
}

TEST_F(Identification, SilentReaderIsAskedTwiceAndListedWithoutAnswer)
{
    const std::string node = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    emu::CReaderEmuServer& reader = Serve(node, "Q-7 USB MF");
    ASSERT_EQ(reader.Execute("silent on").rfind("ok", 0), 0u);
    StartThread();

    ASSERT_TRUE(WaitUntil([&] { return Listed(node).has_value(); }));
    const SReader r = *Listed(node);
    EXPECT_EQ(r.Status, MY_NO_RESPONSE);
    EXPECT_EQ(r.Model, RM_Q7_USB_MF) << "the model guessed from the product string";
    EXPECT_EQ(r.SerialNumber, -1);
    // The line stays open between the attempts; the reader is told to drop what it took the first
    // request for before the second one.
    EXPECT_EQ(TextRequests(reader), (std::vector<std::string>{"i", "~", "i"}));
    EXPECT_EQ(LogCount(StartPoll(node)), 1u);
    EXPECT_EQ(m_Bed.OpenDescriptors("ttyUSB0"), 0u);
}

/// Takes CAP_SYS_ADMIN out of this process's effective set, so that a line another holder claimed
/// with TIOCEXCL is refused to it as it would be to a desktop user.
bool DropSysAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(Identification, BusyReaderIsListedBusyAndIdentifiedOnceFree)
{
    const std::string node = m_Bed.Plug({"ttyUSB0", "VH", kMifareAdapter});
    Serve(node, "Q-7 USB MF");
    ASSERT_TRUE(DropSysAdmin());
    // Another program has the line.
    CFileHandle holder(::open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(holder.get(), 0);
    ASSERT_EQ(::ioctl(holder.get(), TIOCEXCL), 0);
    SSearchTiming timing = FastTiming();
    timing.repollDelay = 1500ms;
    StartThread(true, timing);

    ASSERT_TRUE(WaitUntil([&] { return Listed(node).has_value(); }));
    EXPECT_EQ(Listed(node)->Status, MY_PORT_BUSY);
    EXPECT_EQ(Listed(node)->Model, RM_Q7_USB_MF);
    const auto listedBusy = std::chrono::steady_clock::now();

    // The claim belongs to the line, not to the descriptor: the holder gives it up as it leaves.
    ASSERT_EQ(::ioctl(holder.get(), TIOCNXCL), 0);
    holder.close();
    ASSERT_TRUE(WaitUntil([&] { return Listed(node)->Status == MY_OK; }, 8000));
    EXPECT_GE(std::chrono::steady_clock::now() - listedBusy, timing.repollDelay - 100ms)
        << "looked at again only after the delay";
    EXPECT_EQ(Listed(node)->SerialNumber, kSerial);
    EXPECT_EQ(LogCount(StartPoll(node)), 2u);
}

} // namespace
