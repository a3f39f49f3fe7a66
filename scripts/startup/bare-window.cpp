// The yardstick of KeySlate's start-up: a gtkmm window that only shows itself.
#include <gtkmm/application.h>
#include <gtkmm/window.h>

int main(int argc, char* argv[])
{
    auto app = Gtk::Application::create("org.keyslate.BareWindow", Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([app] {
        auto* window = new Gtk::Window();
        window->set_title("Bare Window");
        window->set_default_size(700, 250);
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->present();
    });
    return app->run(argc, argv);
}
