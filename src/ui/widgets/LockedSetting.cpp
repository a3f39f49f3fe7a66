/*
 * Marks settings controls as locked by making them insensitive and giving them a fixed reason as
 * their tooltip. The widget's own tooltip is saved as object data under a private key so it can be
 * put back on unlock. The presence of that data is the only record that a widget is shown locked,
 * so locking it again keeps the first saved tooltip. ShowLockedSettings walks the whole widget
 * tree depth first.
 */
#include "ui/widgets/LockedSetting.h"

#include "core/i18n.h"

namespace {

// The widget's own tooltip while the lock's reason stands in for it.
constexpr const char* kOwnTooltip = "keyslate-own-tooltip";

} // namespace

Glib::ustring LockedSettingReason()
{
    return _("Set by your administrator");
}

bool ShowLocked(Gtk::Widget& widget, bool locked)
{
    GObject* object = G_OBJECT(widget.gobj());
    const bool shown = g_object_get_data(object, kOwnTooltip) != nullptr;
    if (locked) {
        if (!shown) {
            g_object_set_data_full(object, kOwnTooltip, g_strdup(widget.get_tooltip_text().c_str()), g_free);
            widget.set_tooltip_text(LockedSettingReason());
        }
        widget.set_sensitive(false);
    } else if (shown) {
        const Glib::ustring own = static_cast<const char*>(g_object_get_data(object, kOwnTooltip));
        widget.set_tooltip_text(own);
        if (own.empty())
            widget.set_has_tooltip(false);
        // Setting the data to null frees the saved copy with g_free and marks the widget as
        // unlocked again.
        g_object_set_data(object, kOwnTooltip, nullptr);
        widget.set_sensitive(true);
    }
    return locked;
}

int ShowLockedSettings(Gtk::Widget& root, const std::function<bool(const std::string& name)>& locked)
{
    int count = 0;
    const std::string name = root.get_name();
    if (!name.empty())
        count += ShowLocked(root, locked(name)) ? 1 : 0;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        count += ShowLockedSettings(*child, locked);
    return count;
}
