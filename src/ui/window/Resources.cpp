#include "ui/window/Resources.h"

// The generated headers lack extern "C"; GIO itself must be included outside the block.
#include <gio/gio.h>

extern "C" {
#include "image_resource.h"
#include "mainmenu_resource.h"
#include "menubar_resource.h"
#include "menuformat_resource.h"
#include "toolbar_resource.h"
}

CResourceBundles::CResourceBundles()
{
    mainmenu_register_resource();
    menubar_register_resource();
    image_register_resource();
    menuformat_register_resource();
    toolbar_register_resource();
}

CResourceBundles::~CResourceBundles()
{
    toolbar_unregister_resource();
    menuformat_unregister_resource();
    image_unregister_resource();
    menubar_unregister_resource();
    mainmenu_unregister_resource();
}
