/*
 * Sets the main window's title, icon and 640 by 480 default size.
 */
#include "CMainWindow.h"

#include "app/Folders.h"
#include "app/i18n.h"

CMainWindow::CMainWindow()
{
    set_title(_("Key Slate"));
    set_icon_name(kAppId);
    set_default_size(640, 480);
}
