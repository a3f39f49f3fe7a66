#include "output/CLayoutLearner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/CDebugLog.h"

namespace {

constexpr const char* kLayoutLearnerLog = "CLayoutLearner";
// Layouts rarely change; a few kept compiled cover switching back and forth.
constexpr std::size_t kKeptKeymaps = 8;
constexpr std::size_t kKeptLayouts = 16;

const char* _SourceName(ELayoutSource source)
{
    switch (source) {
    case ELayoutSource::Setting:
        return "the keyboard-layout setting";
    case ELayoutSource::X11:
        return "the X server";
    case ELayoutSource::Gnome:
        return "GNOME input sources";
    case ELayoutSource::Kde:
        return "KDE keyboard layouts";
    case ELayoutSource::SystemFile:
        return "the system keyboard file";
    case ELayoutSource::Default:
        break;
    }
    return "the default";
}

std::string _Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string _ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string _NamesKey(const SXkbNames& names)
{
    return names.model + '|' + names.layout + '|' + names.variant + '|' + names.options;
}

} // namespace

SLayoutEnv SLayoutEnv::FromProcess()
{
    SLayoutEnv env;
    env.desktop = _Env("XDG_CURRENT_DESKTOP");
    env.wayland = !_Env("WAYLAND_DISPLAY").empty() || _Env("XDG_SESSION_TYPE") == "wayland";
    env.x11Display = _Env("DISPLAY");
    env.configHome = _Env("XDG_CONFIG_HOME");
    if (env.configHome.empty())
        env.configHome = _Env("HOME") + "/.config";
    env.sessionBus = _Env("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

CLayoutLearner::CLayoutLearner(SLayoutEnv env) : m_Env(std::move(env)), m_pContext(NewXkbContext()) {}

CLayoutLearner::~CLayoutLearner() = default;

CLayoutLearner::SFound CLayoutLearner::_Find(const std::string& setting)
{
    SFound found;
    if (!setting.empty()) {
        found.source = ELayoutSource::Setting;
        found.names = ParseLayoutSetting(setting);
        if (!found.names && setting != m_sBadSetting && g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, kLayoutLearnerLog, "The keyboard-layout setting \"%s\" names no layout",
                              setting.c_str());
        if (!found.names)
            m_sBadSetting = setting;
        return found;
    }
    if (!m_Env.wayland && !m_Env.x11Display.empty() && m_pContext &&
        m_X11.Read(m_Env.x11Display, m_pContext.get(), found.server)) {
        found.source = ELayoutSource::X11;
        found.locks = found.server.locks;
        return found;
    }
    found.server = {};
    if (m_Env.wayland && m_Env.desktop.find("GNOME") != std::string::npos && (found.names = m_Gnome.Read())) {
        found.source = ELayoutSource::Gnome;
        return found;
    }
    if (m_Env.desktop.find("KDE") != std::string::npos &&
        (found.names = m_Kde.Read(m_Env.configHome, m_Env.sessionBus))) {
        found.source = ELayoutSource::Kde;
        return found;
    }
    if ((found.names = ParseEtcDefaultKeyboard(_ReadFile(m_Env.systemKeyboardFile)))) {
        found.source = ELayoutSource::SystemFile;
        return found;
    }
    found.source = ELayoutSource::Default;
    found.names = SXkbNames{"", "us", "", "", 0};
    return found;
}

xkb_keymap* CLayoutLearner::_Compile(const SXkbNames& names, ELayoutSource source)
{
    const std::string key = _NamesKey(names);
    if (const auto it = m_Keymaps.find(key); it != m_Keymaps.end())
        return it->second.get();
    // Compiling takes milliseconds; a layout that failed once is not tried for every card.
    if (!m_pContext || m_Uncompilable.contains(key))
        return nullptr;
    const xkb_rule_names rmlvo{nullptr, names.model.empty() ? nullptr : names.model.c_str(), names.layout.c_str(),
                               names.variant.empty() ? nullptr : names.variant.c_str(),
                               names.options.empty() ? nullptr : names.options.c_str()};
    XkbKeymapPtr keymap(xkb_keymap_new_from_names(m_pContext.get(), &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        m_Uncompilable.insert(key);
        if (g_Debug.IsLoggable(LOG_WARNING))
            g_Debug.LogMsgFmt(LOG_WARNING, kLayoutLearnerLog, "The keyboard layout %s from %s cannot be compiled: typing with \"us\"",
                              names.Describe().c_str(), _SourceName(source));
        return nullptr;
    }
    if (m_Keymaps.size() >= kKeptKeymaps) {
        m_Keymaps.clear();
        m_Layouts.clear();
    }
    return m_Keymaps.emplace(key, std::move(keymap)).first->second.get();
}

std::shared_ptr<const CKeyLayout> CLayoutLearner::_Invert(const std::string& keymapId, xkb_keymap* keymap,
                                                          unsigned group, SKeyLocks locks, const std::string& name)
{
    const std::string key =
        keymapId + '#' + std::to_string(group) + (locks.caps ? "C" : "c") + (locks.num ? "N" : "n");
    if (const auto it = m_Layouts.find(key); it != m_Layouts.end())
        return it->second;
    if (!m_fComposeTried && m_pContext) {
        m_fComposeTried = true;
        m_pCompose = NewComposeTable(m_pContext.get());
    }
    if (m_Layouts.size() >= kKeptLayouts)
        m_Layouts.clear();
    auto layout = CKeyLayout::Build(keymap, group, locks, m_pCompose.get(), name);
    m_Layouts.emplace(key, layout);
    return layout;
}

void CLayoutLearner::_Announce(ELayoutSource source, const std::string& name)
{
    m_nSource = source;
    std::string announced = std::string(_SourceName(source)) + ": " + name;
    if (announced == m_sAnnounced)
        return;
    m_sAnnounced = std::move(announced);
    if (g_Debug.IsLoggable(LOG_INFO))
        g_Debug.LogMsgFmt(LOG_INFO, kLayoutLearnerLog, "Typing with the keyboard layout %s (from %s)", name.c_str(),
                          _SourceName(source));
}

std::shared_ptr<const CKeyLayout> CLayoutLearner::Learn(const std::string& setting,
                                                        std::optional<SKeyLocks> deviceLocks)
{
    SFound found = _Find(setting);
    const SKeyLocks locks = found.locks.value_or(deviceLocks.value_or(SKeyLocks{}));

    if (found.server.keymap != nullptr) {
        const xkb_layout_index_t count = xkb_keymap_num_layouts(found.server.keymap);
        const unsigned group = count > 0 ? found.server.group % count : 0;
        const char* groupName = xkb_keymap_layout_get_name(found.server.keymap, group);
        const std::string name = std::string(groupName != nullptr ? groupName : "?") + " (X server group " +
                                 std::to_string(group + 1) + ")";
        _Announce(found.source, name);
        return _Invert("X" + std::to_string(found.server.keymapSerial), found.server.keymap, group, locks, name);
    }

    xkb_keymap* keymap = found.names ? _Compile(*found.names, found.source) : nullptr;
    if (keymap != nullptr) {
        const xkb_layout_index_t count = xkb_keymap_num_layouts(keymap);
        if (found.names->group >= count)
            found.names->group = 0;
        const std::string name = found.names->Describe();
        _Announce(found.source, name);
        return _Invert("N" + _NamesKey(*found.names), keymap, found.names->group, locks, name);
    }

    const SXkbNames us{"", "us", "", "", 0};
    if (xkb_keymap* fallback = _Compile(us, ELayoutSource::Default)) {
        _Announce(ELayoutSource::Default, "us");
        return _Invert("N" + _NamesKey(us), fallback, 0, locks, "us");
    }
    _Announce(ELayoutSource::Default, "us");
    return CKeyLayout::Us();
}
