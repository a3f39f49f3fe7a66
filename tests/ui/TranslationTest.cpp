/*
 * Checks that the main window's tab labels and the core's error texts follow LANGUAGE, for several
 * languages in turn. SetUp binds the keyslate text domain to the build tree's catalogues under a
 * UTF-8 message locale. Each case then sets LANGUAGE, opens a window, reads its notebook's tabs
 * and closes it. TearDown restores the earlier locale.
 */
#include <clocale>
#include <libintl.h>

#include <gtkmm/notebook.h>

#include "MainWindowFixture.h"
#include "core/MyStatus.h"

namespace {

// The catalogues compiled into the build tree, chosen by LANGUAGE as on a desktop in that language.
class TranslationTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // gettext ignores LANGUAGE under the C locale; C.UTF-8 is the one locale every machine has.
        m_previousLocale = std::setlocale(LC_MESSAGES, nullptr);
        ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
        bindtextdomain("keyslate", KEYSLATE_LOCALE_DIR);
        bind_textdomain_codeset("keyslate", "UTF-8");
        textdomain("keyslate");
    }

    void TearDown() override
    {
        // The window closes while the test's language is still set; the base TearDown's own
        // CloseWindow then does nothing.
        CloseWindow();
        unsetenv("LANGUAGE");
        std::setlocale(LC_MESSAGES, m_previousLocale.c_str());
        MainWindowTest::TearDown();
    }

    static Gtk::Notebook* FindNotebook(Gtk::Widget& widget)
    {
        // Searches depth-first over GTK's child list, the widget itself first, and returns the
        // first notebook it finds.
        if (auto* notebook = dynamic_cast<Gtk::Notebook*>(&widget))
            return notebook;
        for (Gtk::Widget* child = widget.get_first_child(); child != nullptr; child = child->get_next_sibling())
            if (Gtk::Notebook* found = FindNotebook(*child))
                return found;
        return nullptr;
    }

    std::string m_previousLocale;
};

TEST_F(TranslationTest, WindowAndCoreSpeakTheOperatorsLanguage)
{
    struct Case {
        const char* language;
        const char* transferTab;
        const char* formatsTab;
        const char* journalTab;
        const char* busy;
    };
    const Case cases[] = {
        {"ru", "Передача", "Форматы", "Журнал", "Порт занят"},
        {"de", "Übertragung", "Formate", "Protokoll", "Der Anschluss ist belegt"},
        {"en", "Transfer", "Formats", "Journal", "The port is busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        setenv("LANGUAGE", c.language, 1);
        // gettext keeps what it found; naming the domain again makes it look anew.
        textdomain("keyslate");
        // A window is opened for each case, so its labels are made under the current LANGUAGE.
        OpenWindow();
        Gtk::Notebook* notebook = FindNotebook(*m_window);
        ASSERT_NE(notebook, nullptr);
        ASSERT_EQ(notebook->get_n_pages(), 3);
        EXPECT_EQ(notebook->get_tab_label_text(*notebook->get_nth_page(0)), c.transferTab);
        EXPECT_EQ(notebook->get_tab_label_text(*notebook->get_nth_page(1)), c.formatsTab);
        EXPECT_EQ(notebook->get_tab_label_text(*notebook->get_nth_page(2)), c.journalTab);
        EXPECT_EQ(get_my_error_text(MY_PORT_BUSY), c.busy);
        CloseWindow();
    }
}

} // namespace
