/*
 * Turns keyboard settings from several sources into SXkbNames and names a keymap for the log.
 * _Assignments pulls KEY=value pairs from shell or INI text, optionally from one [section], and
 * _Get reads a missing key as empty. _Trim and _Split serve the parsers and Describe. The parsers
 * return nullopt where the source names no usable layout, except ParseGnomeSource, which always
 * yields a result. All of them leave group at 0, and nothing here keeps state between calls.
 */
#include "output/KeyboardNames.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

std::string_view _Trim(std::string_view s)
{
    // The cast keeps bytes above 0x7F from reaching std::isspace as negative values, which it does
    // not accept.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// XKB file and section names: what a rules file accepts as a layout or variant.
bool _IsXkbName(std::string_view s)
{
    // An empty name is refused, so "()" or an empty setting fails; dots, slashes, spaces and
    // parentheses fail as well.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// KEY=value lines as shell and INI files write them; quotes around the value are dropped.
std::map<std::string, std::string, std::less<>> _Assignments(std::string_view text, std::string_view section)
{
    std::map<std::string, std::string, std::less<>> values;
    // With no section asked for, assignments count from the top of the text until the first header
    // line; any header then turns them off, since the comparison below needs a non-empty section.
    bool inSection = section.empty();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = _Trim(text.substr(0, end));
        // The last line may lack a newline; it is still read, and the loop ends once the text is
        // used up.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            inSection = !section.empty() && line == "[" + std::string(section) + "]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos)
            continue;
        std::string_view value = _Trim(line.substr(eq + 1));
        // Quotes come off only when the same kind stands at both ends: "us" in double quotes gives
        // us, while a double quote at one end and a single quote at the other stays as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A repeated key keeps the value of its last line; the key is trimmed too, so "XKBLAYOUT =
        // de" is read.
        values[std::string(_Trim(line.substr(0, eq)))] = std::string(value);
    }
    return values;
}

std::string _Get(const std::map<std::string, std::string, std::less<>>& values, std::string_view key)
{
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

std::vector<std::string_view> _Split(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t comma = s.find(',');
        // Every comma opens a new part, so "a,,b" gives a, an empty part and b, and an empty
        // string gives one empty part; the result is never empty.
        parts.push_back(s.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        s.remove_prefix(comma + 1);
    }
}

} // namespace

std::string SXkbNames::Describe() const
{
    const std::vector<std::string_view> layouts = _Split(layout), variants = _Split(variant);
    std::string text;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (i > 0)
            text += ',';
        text += layouts[i];
        // Variants may be fewer than layouts or empty, and those layouts then appear bare: layout
        // "us,de" with variant ",nodeadkeys" gives "us,de(nodeadkeys)".
        if (i < variants.size() && !variants[i].empty())
            text += "(" + std::string(variants[i]) + ")";
    }
    // The group is shown counted from 1 and only when there are several layouts: group 1 of
    // "us,de" reads "group 2".
    if (layouts.size() > 1)
        text += " group " + std::to_string(group + 1);
    if (!options.empty())
        text += " / " + options;
    return text;
}

std::optional<SXkbNames> ParseLayoutSetting(std::string_view text)
{
    text = _Trim(text);
    SXkbNames names;
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) {
        names.layout = text;
    } else {
        // Text holding '(' must end in ')', so "de(nodeadkeys" is refused.
        if (text.back() != ')')
            return std::nullopt;
        names.layout = _Trim(text.substr(0, open));
        // The variant lies between the first '(' and the final ')': for "de(nodeadkeys)" open is 2
        // and the length 14 − 2 − 2 = 10 takes "nodeadkeys".
        names.variant = _Trim(text.substr(open + 1, text.size() - open - 2));
        if (!_IsXkbName(names.variant))
            return std::nullopt;
    }
    // The layout is checked in both branches, so "fr)" or an empty text is refused here.
    if (!_IsXkbName(names.layout))
        return std::nullopt;
    return names;
}

SXkbNames ParseGnomeSource(std::string_view id)
{
    SXkbNames names;
    const std::size_t plus = id.find('+');
    // Neither name is checked: "us" gives layout us with no variant, and everything after the
    // first '+' becomes the variant.
    names.layout = id.substr(0, plus);
    if (plus != std::string_view::npos)
        names.variant = id.substr(plus + 1);
    return names;
}

std::optional<SXkbNames> ParseEtcDefaultKeyboard(std::string_view text)
{
    // No section is named, so only lines before any bracketed header are read.
    const auto values = _Assignments(text, "");
    SXkbNames names;
    names.layout = _Get(values, "XKBLAYOUT");
    if (names.layout.empty())
        return std::nullopt;
    names.model = _Get(values, "XKBMODEL");
    names.variant = _Get(values, "XKBVARIANT");
    names.options = _Get(values, "XKBOPTIONS");
    return names;
}

std::optional<SXkbNames> ParseKxkbrc(std::string_view text)
{
    const auto values = _Assignments(text, "Layout");
    SXkbNames names;
    names.layout = _Get(values, "LayoutList");
    // Use is compared exactly: only the text "false" turns it off, and a missing Use key counts as
    // on.
    if (names.layout.empty() || _Get(values, "Use") == "false")
        return std::nullopt;
    names.model = _Get(values, "Model");
    names.variant = _Get(values, "VariantList");
    names.options = _Get(values, "Options");
    return names;
}
