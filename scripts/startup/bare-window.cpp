// The yardstick of KeySlate's start-up: a gtkmm window that only shows itself, or with
// `--text TEXT` a window showing one line of text (whose fonts a window without text never loads).
#include <cstring>

#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

int main(int argc, char* argv[])
{
    const char* text = argc == 3 && std::strcmp(argv[1], "--text") == 0 ? argv[2] : nullptr;
    auto app = Gtk::Application::create("org.keyslate.BareWindow", Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([app, text] {
        auto* window = new Gtk::Window();
        window->set_title("Bare Window");
        window->set_default_size(700, 250);
        if (text)
            window->set_child(*Gtk::make_managed<Gtk::Label>(text));
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->present();
    });
    return app->run();
}
