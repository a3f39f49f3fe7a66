#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "output/CKeyLayout.h"
#include "output/CX11Keyboard.h"
#include "output/DesktopLayouts.h"
#include "output/KeyboardNames.h"
#include "output/XkbRefs.h"

/// Where the desktop keeps its keyboard layout, as the process's environment tells.
struct SLayoutEnv {
    std::string desktop;    ///< XDG_CURRENT_DESKTOP
    bool wayland = false;   ///< a Wayland session: the X server, if any, does not know the layout
    std::string x11Display; ///< DISPLAY
    std::string configHome; ///< XDG_CONFIG_HOME, or ~/.config
    std::string sessionBus; ///< DBUS_SESSION_BUS_ADDRESS; empty: the default session bus
    std::string systemKeyboardFile = "/etc/default/keyboard";

    static SLayoutEnv FromProcess();
};

enum class ELayoutSource { Setting, X11, Gnome, Kde, SystemFile, Default };

/// Learns the keyboard layout in use before each typing job, in this order: the
/// "keyboard-layout" setting; under X11 the server's keymap and group; under GNOME on Wayland
/// its input sources; under KDE its layout list and current layout; /etc/default/keyboard;
/// else "us". A layout that cannot be compiled gives "us", with a warning in the log. Compiled
/// keymaps and inverted layouts are kept, so a job whose layout did not change costs only the
/// look-up. One thread only (the typing thread).
class CLayoutLearner {
public:
    explicit CLayoutLearner(SLayoutEnv env = SLayoutEnv::FromProcess());
    ~CLayoutLearner();
    CLayoutLearner(const CLayoutLearner&) = delete;
    CLayoutLearner& operator=(const CLayoutLearner&) = delete;

    /// Never null. `setting` is the "keyboard-layout" setting (empty: learn it); `deviceLocks`
    /// what the virtual keyboard's lights show, used where the source does not tell the locks.
    std::shared_ptr<const CKeyLayout> Learn(const std::string& setting, std::optional<SKeyLocks> deviceLocks);

    /// Where the last layout came from; Default also after a layout that could not be used.
    ELayoutSource GetSource() const { return m_nSource; }

private:
    struct SFound {
        ELayoutSource source = ELayoutSource::Default;
        std::optional<SXkbNames> names;
        SX11Keyboard server; ///< keymap set when the X server gave it
        std::optional<SKeyLocks> locks;
    };

    SFound _Find(const std::string& setting);
    xkb_keymap* _Compile(const SXkbNames& names, ELayoutSource source);
    std::shared_ptr<const CKeyLayout> _Invert(const std::string& keymapId, xkb_keymap* keymap, unsigned group,
                                              SKeyLocks locks, const std::string& name);
    void _Announce(ELayoutSource source, const std::string& name);

    SLayoutEnv m_Env;
    XkbContextPtr m_pContext;
    XkbComposeTablePtr m_pCompose;
    bool m_fComposeTried = false;
    CX11Keyboard m_X11;
    CGnomeInputSources m_Gnome;
    CKdeLayouts m_Kde;
    std::map<std::string, XkbKeymapPtr> m_Keymaps;                        // by rule names
    std::set<std::string> m_Uncompilable;                                 // rule names, warned of once
    std::string m_sBadSetting;                                            // warned of once
    std::map<std::string, std::shared_ptr<const CKeyLayout>> m_Layouts;   // by keymap, group and locks
    ELayoutSource m_nSource = ELayoutSource::Default;
    std::string m_sAnnounced;
};
