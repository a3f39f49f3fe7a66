/*
 * Turns a card description, either a JSON object or lines of a property name followed by its
 * values, into one list of name/values pairs, then builds the card from that list. ParseEmuCard
 * first takes "type" and "uid" from the list and makes a fresh card with MakeEmuCard. Only then
 * does it hand every other pair, in list order, to SetEmuCardProperty, so a later pair for the
 * same property overrides an earlier one. LoadEmuCardFile only reads the file into a string for
 * ParseEmuCard, and every failure surfaces as std::invalid_argument.
 */
#include "EmuCardFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "EmuTokens.h"

namespace emu {

namespace {

using Property = std::pair<std::string, std::vector<std::string>>;

// Turns one JSON value into the text a card-file word would hold: strings pass unchanged and whole
// numbers become decimal digits, so [1, 1] gives "1" and "1". Floats, booleans, null, arrays and
// objects are refused.
std::string Scalar(const nlohmann::json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<long long>());
    throw std::invalid_argument("expected a string or a whole number, got " + v.dump());
}

// Every property as a name and its values: an object gives one property per member.
std::vector<Property> FromJson(const std::string& text)
{
    nlohmann::json doc;
    // Parse errors of nlohmann::json are rethrown as std::invalid_argument, so callers catch one
    // exception type for JSON and text files alike.
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("bad JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw std::invalid_argument("a JSON card file holds one object");
    std::vector<Property> props;
    // nlohmann::json keeps object members sorted by name, so JSON properties reach
    // SetEmuCardProperty in name order, not in the order written.
    for (const auto& [name, value] : doc.items()) {
        if (value.is_object()) {
            // An object value becomes one property per member, with the member name as its first
            // value: "keya": {"1": "A0A1A2A3A4A5"} gives keya with "1" and "A0A1A2A3A4A5".
            for (const auto& [key, item] : value.items())
                props.push_back({name, {key, Scalar(item)}});
        } else if (value.is_array()) {
            std::vector<std::string> args;
            for (const auto& item : value)
                args.push_back(Scalar(item));
            props.push_back({name, args});
        } else {
            props.push_back({name, {Scalar(value)}});
        }
    }
    return props;
}

std::vector<Property> FromText(const std::string& text)
{
    std::vector<Property> props;
    std::istringstream in(text);
    std::string line;
    // Counts every line, skipped ones included, so an error names the line as numbered in the
    // file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::size_t start = line.find_first_not_of(" \t\r");
        // Blank lines and lines whose first non-blank character is '#' are skipped.
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::vector<std::string> words;
        try {
            words = SplitEmuCommand(line);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("line " + std::to_string(number) + ": " + e.what());
        }
        // The first word names the property; the remaining words, possibly none, are its values.
        const std::string name = words.front();
        words.erase(words.begin());
        props.push_back({name, words});
    }
    return props;
}

// Value of a property that must have exactly one value, as "type" and "uid" do.
std::string Single(const Property& p)
{
    if (p.second.size() != 1)
        throw std::invalid_argument("\"" + p.first + "\" takes one value");
    return p.second.front();
}

} // namespace

SEmuCard ParseEmuCard(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // JSON is chosen only when the first non-blank character is '{'; anything else, empty text
    // included, is read as lines.
    const std::vector<Property> props =
        first != std::string::npos && text[first] == '{' ? FromJson(text) : FromText(text);
    std::string type, uidText;
    // When "type" or "uid" appears more than once, the last one counts.
    for (const Property& p : props) {
        if (p.first == "type")
            type = Single(p);
        else if (p.first == "uid")
            uidText = Single(p);
    }
    // An empty or unknown type fails here, before the identifier is parsed; kEmuSmartCardName is
    // let through although it has no CardType.
    if (CardTypeByName(type) == CT_NONE && type != kEmuSmartCardName)
        throw std::invalid_argument("the card needs a known \"type\", not \"" + type + "\"");
    if (uidText.empty())
        throw std::invalid_argument("the card needs a \"uid\"");
    SEmuCard card = MakeEmuCard(type, ParseUid(uidText));
    // Applied after MakeEmuCard, so the file changes the fresh card's defaults instead of being
    // overwritten by them.
    for (const Property& p : props)
        if (p.first != "type" && p.first != "uid")
            SetEmuCardProperty(card, p.first, p.second);
    return card;
}

SEmuCard LoadEmuCardFile(const std::string& path)
{
    // The whole file is read at once; a path that cannot be opened is reported as
    // std::invalid_argument, like a parse error.
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseEmuCard(text.str());
}

} // namespace emu
