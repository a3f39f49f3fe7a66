#include "DesktopEnvironment.h"

#include <cstdlib>
#include <memory>

#include <gdk/gdk.h>

namespace {

std::unique_ptr<CDesktopSession> s_pDesktop;
std::string s_Why;
bool s_Missing = false;
CDesktopSession::EKind s_Kind = CDesktopSession::EKind::Mutter;

// Registered before main runs, so that the desktop is up before any test starts GTK.
testing::Environment* const s_Registered = testing::AddGlobalTestEnvironment(new CDesktopEnvironment);

} // namespace

CDesktopSession* CDesktopEnvironment::Desktop()
{
    return s_pDesktop.get();
}

const std::string& CDesktopEnvironment::Why()
{
    return s_Why;
}

bool CDesktopEnvironment::Missing()
{
    return s_Missing;
}

CDesktopSession::EKind CDesktopEnvironment::Kind()
{
    return s_Kind;
}

void CDesktopEnvironment::SetUp()
{
    const char* name = std::getenv("KEYSLATE_TEST_DESKTOP");
    if (name && !CDesktopSession::KindByName(name, s_Kind)) {
        s_Why = std::string("unknown KEYSLATE_TEST_DESKTOP ") + name;
        return;
    }
    auto desktop = std::make_unique<CDesktopSession>(s_Kind);
    if (!desktop->Start(s_Why, s_Missing))
        return;
    desktop->EnterProcess();
    if (s_Kind != CDesktopSession::EKind::Sway && !desktop->AttachKeyboard(s_Why))
        return;
    s_pDesktop = std::move(desktop);
}

void CDesktopEnvironment::TearDown()
{
    // Every display GTK opened (the window's, and an X11 one for the clipboard) is closed before
    // the compositor goes: GDK ends the program when a display it holds goes away.
    GSList* displays = gdk_display_manager_list_displays(gdk_display_manager_get());
    for (GSList* d = displays; d; d = d->next)
        gdk_display_close(GDK_DISPLAY(d->data));
    g_slist_free(displays);
    s_pDesktop.reset();
}
