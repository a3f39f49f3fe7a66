#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <gtkmm/application.h>
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "CPcscDaemon.h"
#include "CReaderEmuServer.h"
#include "CTempDir.h"
#include "RunUntil.h"
#include "CUinputMock.h"
#include "KeyEvents.h"
#include "ui/window/AppGlobals.h"
#include "ui/window/CMainWindow.h"
#include "ui/window/Resources.h"

using namespace std::chrono_literals;

// GTK can be initialised once per process; every test shares this application. Every window runs
// a PC/SC monitor: it is pointed at the test program's own daemon socket, never the system's.
inline Glib::RefPtr<Gtk::Application> TheApp()
{
    static const bool pcsc = (CPcscDaemon::ClientSetup(), true);
    (void)pcsc;
    static CResourceBundles resources;
    static Glib::RefPtr<Gtk::Application> app = [] {
        auto a = Gtk::Application::create("org.keyslate.KeySlate.Test", Gio::Application::Flags::NON_UNIQUE);
        a->register_application();
        return a;
    }();
    return app;
}


inline std::string ReadClipboardWithXclip()
{
    // xclip asks this process for the selection, so the main loop must keep running meanwhile.
    auto result = std::async(std::launch::async, [] {
        std::string out;
        if (FILE* pipe = popen("timeout 5 xclip -o -selection clipboard", "r")) {
            char buf[256];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
                out.append(buf, n);
            pclose(pipe);
        }
        return out;
    });
    RunUntil([&] { return result.wait_for(0ms) == std::future_status::ready; });
    return result.get();
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_dir.Dir().c_str(), 1);
        std::filesystem::create_directories(m_dir.Dir() / "keyslate");
        TheApp();
        m_settings = Gio::Settings::create("org.keyslate.KeySlate");
        for (const auto& key : Gio::SettingsSchemaSource::get_default()->lookup("org.keyslate.KeySlate", true)->list_keys())
            m_settings->reset(key);
        m_settings->set_uint("kb-init-delay", 0);
        m_settings->set_uint("kb-press-delay", 0);
        m_settings->set_uint("kb-release-delay", 0);
        // The machine's own site formats, if it has any, are not the tests' business.
        m_settings->set_string("site-formats-file", "");
    }

    void TearDown() override
    {
        CloseWindow();
        if (m_emu)
            m_emu->Stop();
    }

    // A serial reader on a pseudo-terminal, or a converter line on loopback TCP.
    void StartEmu(const std::string& model = "Q-7 RD_ALL", bool tcp = false)
    {
        emu::SEmuServerOptions options;
        options.reader.model = model;
        options.reader.serial = 4711;
        options.reader.version = "1.8.0";
        options.tcp = tcp;
        m_emu = std::make_unique<emu::CReaderEmuServer>(options);
        m_emu->Start();
        m_settings->set_string("port-type", tcp ? "server" : "comport");
        m_settings->set_string("port-name", m_emu->PortName());
        m_settings->set_boolean("transfer-enabled", true);
    }

    // `settingsBackend`: the window's settings from there instead of the test's memory backend.
    void OpenWindow(GSettingsBackend* settingsBackend = nullptr)
    {
        m_window = Gtk::make_managed<CMainWindow>(TheApp(), settingsBackend);
        TheApp()->add_window(*m_window);
        m_window->present();
    }

    // The way the application ends a window: hidden, removed, then destroyed.
    void CloseWindow()
    {
        if (!m_window)
            return;
        m_window->set_visible(false);
        TheApp()->remove_window(*m_window);
        m_window->destroy();
        m_window = nullptr;
        RunUntil([] { return false; }, 50ms);
    }

    // Adds a format and selects it; returns nothing, the id goes to the settings. Titles are
    // unique in the store, so each call names its format after its pattern.
    void UseFormat(const char* pattern, const char* params)
    {
        const std::string title = std::string("test format ") + pattern;
        g_Db->AddFormat(title, "", pattern, params, false);
        const auto format = g_Db->GetFormat(g_Db->FindFormatByTitle(title));
        ASSERT_TRUE(format);
        g_AppSet->SetFormatId(static_cast<long>(format->GetId()));
    }

    void Place(const std::string& card)
    {
        const std::string reply = m_emu->Execute("place " + card);
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << reply;
    }

    bool WaitForKey(const Glib::ustring& prefix)
    {
        return RunUntil([&] { return m_window->GetLastTransferView().key.find(prefix) == 0; });
    }

    CTempDir m_dir{"keyslate-ui"};
    Glib::RefPtr<Gio::Settings> m_settings;
    std::unique_ptr<emu::CReaderEmuServer> m_emu;
    CMainWindow* m_window = nullptr;
};

// Typing runs in its own process under the umockdev preload. The device outlives the window,
// whose keyboard removes it on closing.
class MainWindowKeyboardTest : public MainWindowTest {
protected:
    CUinputMock uinput;
};
