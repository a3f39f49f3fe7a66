/*
 * Reads the keyboard layout the desktop itself has chosen, for GNOME and KDE sessions.
 * CGnomeInputSources opens the input-sources GSettings once on a private main context and returns
 * the first xkb source of the most-recently-used list, else of the configured list, with the xkb
 * options joined by commas. CKdeLayouts reads kxkbrc from the config directory and asks the KDE
 * keyboard daemon over D-Bus for the active layout index, taking 0 when it does not answer.
 */
#include "output/DesktopLayouts.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gio/gio.h>

#include "core/CDebugLog.h"

namespace {

constexpr const char* kDesktopLayoutsLog = "CLayoutLearner";
constexpr const char* kGnomeSchema = "org.gnome.desktop.input-sources";
// The keyboard daemon answers at once or not at all; a card must not wait for it.
constexpr int kKdeCallTimeoutMs = 200;

// The first ("xkb", id) entry of an a(ss) value.
std::optional<std::string> _FirstXkbSource(GSettings* settings, const char* key)
{
    // Sources of other types and empty ids are skipped, and the first match ends the loop. "&s"
    // borrows strings from the variant, so the id is copied into found before the unref.
    GVariant* list = g_settings_get_value(settings, key);
    std::optional<std::string> found;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (!found && g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
        if (std::string_view(type) == "xkb" && *id != '\0')
            found = id;
    }
    g_variant_unref(list);
    return found;
}

std::string _ReadFile(const std::string& path)
{
    std::ifstream in(path);
    // A file that cannot be opened yields an empty string, since the failed stream gives an empty
    // range.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

CGnomeInputSources::~CGnomeInputSources()
{
    if (m_pSettings != nullptr)
        g_object_unref(m_pSettings);
    if (m_pContext != nullptr)
        g_main_context_unref(m_pContext);
}

std::optional<SXkbNames> CGnomeInputSources::Read()
{
    // The schema lookup happens once: when it fails, every later Read returns empty without trying
    // again.
    if (!m_fTried) {
        m_fTried = true;
        // A missing schema would abort g_settings_new; desktops other than GNOME may lack it.
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
        if (schema != nullptr) {
            // The settings object is created with the private context pushed as thread default, so
            // its change notifications are queued there rather than on another thread's context.
            m_pContext = g_main_context_new();
            g_main_context_push_thread_default(m_pContext);
            m_pSettings = g_settings_new_full(schema, nullptr, nullptr);
            g_main_context_pop_thread_default(m_pContext);
            g_settings_schema_unref(schema);
        }
    }
    if (m_pSettings == nullptr)
        return std::nullopt;
    // Pending work on the private context is run without blocking, so the settings object takes
    // the changes queued since the last Read before its values are read.
    while (g_main_context_iteration(m_pContext, FALSE)) {
    }

    // The most-recently-used list comes first; the configured list is read only when it holds no
    // xkb source.
    std::optional<std::string> id = _FirstXkbSource(m_pSettings, "mru-sources");
    if (!id)
        id = _FirstXkbSource(m_pSettings, "sources");
    if (!id)
        return std::nullopt;
    SXkbNames names = ParseGnomeSource(*id);
    gchar** options = g_settings_get_strv(m_pSettings, "xkb-options");
    // Example: options "caps:escape" and "compose:ralt" become "caps:escape,compose:ralt"; an
    // empty list leaves the string as ParseGnomeSource left it.
    for (gchar** p = options; *p != nullptr; ++p) {
        if (!names.options.empty())
            names.options += ',';
        names.options += *p;
    }
    g_strfreev(options);
    return names;
}

CKdeLayouts::~CKdeLayouts()
{
    if (m_pBus != nullptr)
        g_object_unref(m_pBus);
}

std::optional<unsigned> CKdeLayouts::_CurrentLayout(const std::string& busAddress)
{
    // A connection is dropped when the address changed or the bus closed it, and opened again
    // below.
    if (m_pBus != nullptr && (busAddress != m_sBusAddress || g_dbus_connection_is_closed(m_pBus))) {
        g_object_unref(m_pBus);
        m_pBus = nullptr;
    }
    GError* error = nullptr;
    if (m_pBus == nullptr) {
        m_sBusAddress = busAddress;
        // An empty address takes the shared session bus; otherwise a private connection to that
        // address authenticates as a client and registers with the bus.
        m_pBus = busAddress.empty()
                     ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                     : g_dbus_connection_new_for_address_sync(
                           busAddress.c_str(),
                           static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                           nullptr, nullptr, &error);
    }
    GVariant* reply = nullptr;
    // NO_AUTO_START leaves a daemon that is not running unstarted, so the call fails quickly
    // instead of launching it.
    if (m_pBus != nullptr)
        reply = g_dbus_connection_call_sync(m_pBus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                            "getLayout", nullptr, G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kKdeCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (g_Debug.IsLoggable(LOG_DEBUG))
            g_Debug.LogMsgFmt(LOG_DEBUG, kDesktopLayoutsLog, "KDE keyboard daemon: %s",
                              error != nullptr ? error->message : "no session bus");
        g_clear_error(&error);
        return std::nullopt;
    }
    guint32 index = 0;
    g_variant_get(reply, "(u)", &index);
    g_variant_unref(reply);
    return index;
}

std::optional<SXkbNames> CKdeLayouts::Read(const std::string& configHome, const std::string& busAddress)
{
    std::optional<SXkbNames> names = ParseKxkbrc(_ReadFile(configHome + "/kxkbrc"));
    if (!names)
        return std::nullopt;
    // With no answer from the daemon the first layout, index 0, is taken.
    names->group = _CurrentLayout(busAddress).value_or(0);
    return names;
}
