// keyslate_clipboard_latency: from a card placed on the reader to its key readable by the
// application in front, with KeySlate behind it, on the desktop KEYSLATE_TEST_DESKTOP names; and to
// the card counted, which waits for the clipboard's settle time. Measured by hand, not a test:
//   KEYSLATE_TEST_DESKTOP=mutter KEYSLATE_CARDS=20 build/tests/ui/keyslate_clipboard_latency
// with the environment of the desktop tests (see tests/ui/CMakeLists.txt).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CProbeClient.h"
#include "DesktopEnvironment.h"
#include "MainWindowFixture.h"

namespace {

using Clock = std::chrono::steady_clock;


double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s n=%zu  median %.1f ms  min %.1f ms  max %.1f ms\n", what, ms.size(), ms[ms.size() / 2],
                ms.front(), ms.back());
}

class ClipboardLatency : public MainWindowTest {};

TEST_F(ClipboardLatency, CardToKeyInTheApplicationInFront)
{
    CDesktopSession* desktop = CDesktopEnvironment::Desktop();
    ASSERT_NE(desktop, nullptr) << CDesktopEnvironment::Why();
    StartEmu();
    m_settings->set_string("method", "clipboard");
    OpenWindow();
    UseFormat("%X", "w01");
    ASSERT_TRUE(WaitForKey("<Reader connected"));
    CProbeClient probe(*desktop);
    if (CDesktopEnvironment::Kind() != CDesktopSession::EKind::Sway) {
        ASSERT_TRUE(probe.WaitActive());
    }
    std::vector<double> readable, counted;
    const char* cards = std::getenv("KEYSLATE_CARDS");
    const int count = cards ? std::max(1, std::atoi(cards)) : 20;
    for (int i = 1; i <= count; ++i) {
        char uid[24], key[12];
        std::snprintf(uid, sizeof(uid), "000000%.4X", 0x1000 + i);
        std::snprintf(key, sizeof(key), "%X", 0x1000 + i);
        const Glib::ustring countBefore = m_window->GetLastTransferView().counter;
        const Clock::time_point placed = Clock::now();
        Place(std::string("Em-Marine ") + uid);
        Clock::time_point read{};
        while (Clock::now() - placed < std::chrono::seconds(5)) {
            if (probe.Read().value_or("") == key) {
                read = Clock::now();
                break;
            }
        }
        ASSERT_NE(read, Clock::time_point{}) << "key " << key << " never arrived";
        RunUntil([&] { return m_window->GetLastTransferView().counter != countBefore; });
        const Clock::time_point countedAt = Clock::now();
        readable.push_back(Ms(read - placed));
        counted.push_back(Ms(countedAt - placed));
        ASSERT_EQ(m_emu->Execute("remove").rfind("ok", 0), 0u);
        RunUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    const char* name = std::getenv("KEYSLATE_TEST_DESKTOP");
    std::printf("desktop %s%s\n", name ? name : "mutter",
                std::getenv("GDK_BACKEND") ? (std::string(", GDK_BACKEND=") + std::getenv("GDK_BACKEND")).c_str() : "");
    Report("card to key readable", readable);
    Report("card to counted", counted);
}

} // namespace
