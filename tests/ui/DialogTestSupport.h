#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

#include <gtest/gtest.h>

#include "CTempDir.h"
#include "RunUntil.h"
#include "core/CardTypes.h"
#include "ui/window/AppGlobals.h"

// The dialogs are driven through their real widgets, found by the names the dialogs give them.

namespace dialogtest {

using namespace std::chrono_literals;

// GTK can be initialised once per process; every test shares this application.
inline Glib::RefPtr<Gtk::Application> TheApp()
{
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto a = Gtk::Application::create("org.keyslate.KeySlate.DialogTest", Gio::Application::Flags::NON_UNIQUE);
        a->register_application();
        return a;
    }();
    return app;
}

using ::RunUntil;

/// A card number of the given bytes, first byte first.
inline CardUID Key(std::initializer_list<uint8_t> bytes)
{
    CardUID key;
    for (uint8_t b : bytes)
        key.bytes[key.length++] = b;
    return key;
}

inline void RunFor(std::chrono::milliseconds time)
{
    RunUntil([] { return false; }, time);
}

inline Gtk::Widget* FindNamed(Gtk::Widget& root, const Glib::ustring& name)
{
    if (root.get_name() == name)
        return &root;
    for (Gtk::Widget* child = root.get_first_child(); child != nullptr; child = child->get_next_sibling())
        if (Gtk::Widget* found = FindNamed(*child, name))
            return found;
    return nullptr;
}

template <class T>
T& Find(Gtk::Widget& root, const Glib::ustring& name)
{
    auto* widget = dynamic_cast<T*>(FindNamed(root, name));
    if (widget == nullptr)
        throw std::runtime_error("no widget \"" + name + "\" of the expected kind");
    return *widget;
}

// What a click on the button does, without a pointer.
inline void Click(Gtk::Button& button)
{
    g_signal_emit_by_name(button.gobj(), "clicked");
}

inline Glib::ustring ItemText(Gtk::DropDown& dropDown, guint item)
{
    auto list = std::dynamic_pointer_cast<Gtk::StringList>(dropDown.get_model());
    return list ? list->get_string(item) : Glib::ustring();
}

inline std::string MessageText(Gtk::MessageDialog* message)
{
    return message ? message->property_text().get_value().raw() : std::string("(no message box)");
}

/// Presses `key` (an xdotool key name) in `window` through the X server, as the operator would,
/// so that the window's own key handling is what answers. Returns why it could not: empty when
/// the key was pressed.
inline std::string PressKey(Gtk::Window& window, const std::string& key)
{
    if (std::string(G_OBJECT_TYPE_NAME(window.get_display()->gobj())) != "GdkX11Display")
        return "the display is not an X server";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        return "xdotool is not installed";
    if (!RunUntil([&] { return window.get_mapped(); }))
        return "the window was not shown";
    // A title of its own finds this window among the others of the same kind the test shows.
    static int s_nPressed = 0;
    const Glib::ustring title = window.get_title();
    const std::string unique = "keyslate-key-" + std::to_string(getpid()) + "-" + std::to_string(++s_nPressed);
    window.set_title(unique);
    auto pressed = std::async(std::launch::async, [unique, key] {
        // Two runs: with a window stack, "key" would send a synthetic event, which GTK ignores;
        // alone it goes through XTEST to the window just focused.
        // Bounded: a window that never shows must not leave the test waiting on the future.
        return std::system(("timeout 20 xdotool search --sync --onlyvisible --name '^" + unique +
                            "$' windowfocus --sync %1 >/dev/null 2>&1 && timeout 10 xdotool key --clearmodifiers " +
                            key)
                               .c_str());
    });
    RunUntil([&] { return pressed.wait_for(0ms) == std::future_status::ready; }, 40s);
    const int status = pressed.get();
    window.set_title(title);
    return status == 0 ? std::string() : "xdotool failed";
}

// Whether `widget` or one of its parts has the keyboard focus of its window.
inline bool HasFocusIn(Gtk::Window& window, Gtk::Widget& widget)
{
    Gtk::Widget* focus = window.get_focus();
    return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
}

/// Fresh settings on the memory backend and an empty formats database in a temporary folder.
class CDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        TheApp();
        m_settings = Gio::Settings::create(CAppSettings::kSchemaId);
        // The memory backend lives as long as the process: each test starts from the defaults.
        const auto schema = Gio::SettingsSchemaSource::get_default()->lookup(CAppSettings::kSchemaId, true);
        for (const auto& key : schema->list_keys())
            m_settings->reset(key);
        g_AppSet = std::make_unique<CAppSettings>();
        g_AppSet->Load();
        g_Db = std::make_unique<CAppDatabase>();
        g_Db->SetFileName(m_dir.Path("keyslate.db"));
        g_Db->Open();
        g_Db->ClearFormats();
        m_pParent = std::make_unique<Gtk::Window>();
    }

    void TearDown() override
    {
        // Boxes and dialogs released in idle callbacks go before the objects they use.
        RunFor(50ms);
        m_pParent.reset();
        g_Db.reset();
        g_AppSet.reset();
    }

    // Writes a PNG of the screen once `window` has drawn; false when the screenshot failed.
    bool Screenshot(Gtk::Window& window, const std::string& file)
    {
        if (!RunUntil([&] { return window.get_mapped(); }))
            return false;
        RunFor(500ms);
        auto shot = std::async(std::launch::async, [file] {
            return std::system(("import -window root " + file).c_str());
        });
        RunUntil([&] { return shot.wait_for(0ms) == std::future_status::ready; }, 30s);
        return shot.get() == 0 && std::filesystem::exists(file);
    }

    static const char* ScreenshotDir() { return std::getenv("KEYSLATE_SCREENSHOT_DIR"); }

    CTempDir m_dir{"keyslate-dialog"};
    Glib::RefPtr<Gio::Settings> m_settings;
    std::unique_ptr<Gtk::Window> m_pParent;
};

} // namespace dialogtest
