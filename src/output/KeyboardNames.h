#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// An XKB keymap by its rule names (empty fields take libxkbcommon's defaults) and the group
/// (layout index) that is active.
struct SXkbNames {
    std::string model;
    std::string layout;  ///< comma-separated when there are several groups
    std::string variant; ///< comma-separated, one per layout
    std::string options;
    unsigned group = 0;

    bool operator==(const SXkbNames&) const = default;
    /// How the log names it: "de(nodeadkeys)", "us,de(nodeadkeys) group 2", with options after a slash.
    std::string Describe() const;
};

/// The "keyboard-layout" setting: a layout with an optional variant in parentheses, "fr" or
/// "de(nodeadkeys)". Empty when the text is not one.
std::optional<SXkbNames> ParseLayoutSetting(std::string_view text);

/// One XKB input source of GNOME, "de+nodeadkeys": layout and variant joined by a plus.
SXkbNames ParseGnomeSource(std::string_view id);

/// /etc/default/keyboard (XKBMODEL, XKBLAYOUT, XKBVARIANT, XKBOPTIONS); empty without a layout.
std::optional<SXkbNames> ParseEtcDefaultKeyboard(std::string_view text);

/// The [Layout] group of KDE's kxkbrc; empty when KDE does not manage the layouts or lists none.
std::optional<SXkbNames> ParseKxkbrc(std::string_view text);
