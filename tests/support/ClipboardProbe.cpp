// keyslate_clipboard_probe: the focused application of a desktop test. It shows a window, which a
// compositor focuses as it maps, and answers on standard output to lines on standard input:
//   read    "text HEX" with the clipboard's text as UTF-8 in hex, or "error MESSAGE"
//   active  "active 1" or "active 0": whether its window has the keyboard focus
// It prints "ready" once its window is shown.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace {

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Hex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

} // namespace

int main([[maybe_unused]] int argc, char** argv)
{
    auto app = Gtk::Application::create("org.keyslate.ClipboardProbe", Gio::Application::Flags::NON_UNIQUE);
    Gtk::Window* window = nullptr;
    std::string pending;
    app->signal_activate().connect([&] {
        window = new Gtk::Window();
        window->set_title("clipboard probe");
        window->set_default_size(300, 100);
        window->set_child(*Gtk::make_managed<Gtk::Label>("clipboard probe"));
        app->add_window(*window);
        window->present();
        Glib::signal_io().connect(
            [&](Glib::IOCondition) {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
                if (n <= 0) {
                    app->quit();
                    return false;
                }
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string command = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (command == "active") {
                        Say(std::string("active ") + (window->is_active() ? "1" : "0"));
                    } else if (command == "read") {
                        auto clipboard = window->get_clipboard();
                        clipboard->read_text_async([clipboard](const Glib::RefPtr<Gio::AsyncResult>& result) {
                            try {
                                Say("text " + Hex(clipboard->read_text_finish(result)));
                            } catch (const Glib::Error& e) {
                                Say(std::string("error ") + e.what());
                            }
                        });
                    } else {
                        Say("error unknown command");
                    }
                }
                return true;
            },
            STDIN_FILENO, Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP);
        Glib::signal_idle().connect_once([] { Say("ready"); });
    });
    const int status = app->run(1, argv);
    delete window;
    return status;
}
