// keyslate-format: formats card numbers with a pattern and parameters, or with the preset formats,
// without a reader; for checking a format and for bulk conversion of number lists.
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <libintl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "CardNumberInput.h"
#include "core/Convert.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "format/CPresetFormats.h"
#include "format/CZParser.h"
#include "format/FormatKey.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char* const kHelp =
    "Usage:\n"
    "  keyslate-format [--uid HEX] --pattern PATTERN [--params PARAMS]\n"
    "  keyslate-format [--uid HEX] --params PARAMS --values\n"
    "  keyslate-format [--uid HEX] --preset TITLE\n"
    "  keyslate-format [--uid HEX] --all-presets\n"
    "  keyslate-format --help\n"
    "\n"
    "Turns a card number into key text the way KeySlate does when a card is read.\n"
    "\n"
    "  --uid HEX        the card number in hexadecimal, most significant byte first, as KeySlate\n"
    "                   shows it (for example 017B3039); at most 23 bytes\n"
    "  --pattern P      the format's pattern, e.g. \"%.3u,%.5u\"\n"
    "  --params Q       the format's parameters, e.g. \"b2 w01\"\n"
    "  --values         print each parameter's value as a signed decimal, one per line\n"
    "  --preset TITLE   format with the preset format of that title\n"
    "  --all-presets    print every preset format: its title, a tab, and the key or the error\n"
    "\n"
    "Without --uid, card numbers are read from standard input, one per line (blank lines are\n"
    "skipped), and one key is printed per number; with --values a blank line separates the cards.\n"
    "When standard input is a terminal or empty, the card number is empty (no bytes).\n"
    "Backslash sequences such as \\t or \\n in a pattern are printed as they are.\n"
    "\n"
    "Exit status: 0 on success; 1 when a format or a number is wrong (the message, with its\n"
    "position, goes to standard error); 2 for wrong options.\n";

struct SOptions {
    std::string uid;
    bool hasUid = false;
    std::string pattern;
    bool hasPattern = false;
    std::string params;
    bool hasParams = false;
    bool values = false;
    std::string preset;
    bool hasPreset = false;
    bool allPresets = false;
    bool help = false;
};

int _UsageError(const std::string& message)
{
    std::cerr << "keyslate-format: " << message << "\nTry 'keyslate-format --help'.\n";
    return kExitUsage;
}

// Returns an empty string on success, otherwise what is wrong with the command line.
std::string _ParseOptions(int argc, char* argv[], SOptions& options)
{
    struct SValueOption {
        const char* name;
        std::string* value;
        bool* present;
    };
    const SValueOption valueOptions[] = {
        {"--uid", &options.uid, &options.hasUid},
        {"--pattern", &options.pattern, &options.hasPattern},
        {"--params", &options.params, &options.hasParams},
        {"--preset", &options.preset, &options.hasPreset},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--values") {
            options.values = true;
            continue;
        }
        if (arg == "--all-presets") {
            options.allPresets = true;
            continue;
        }
        bool known = false;
        for (const auto& opt : valueOptions) {
            const std::string name = opt.name;
            if (arg == name) {
                if (i + 1 >= argc)
                    return "option " + name + " needs a value";
                *opt.value = argv[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                *opt.value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            if (*opt.present)
                return "option " + name + " given twice";
            *opt.present = true;
            known = true;
            break;
        }
        if (!known)
            return "unknown option '" + arg + "'";
    }
    if (options.help)
        return {};
    const int modes = (options.hasPattern ? 1 : 0) + (options.values ? 1 : 0) + (options.hasPreset ? 1 : 0) +
                      (options.allPresets ? 1 : 0);
    if (modes != 1)
        return "give exactly one of --pattern, --values, --preset and --all-presets";
    if (options.hasParams && (options.hasPreset || options.allPresets))
        return "--params does not go with a preset";
    return {};
}

void _PrintAllPresets(const CardUID& uid)
{
    for (const SPresetFormat& row : CPresetFormats::get_formats()) {
        std::string text;
        try {
            text = FormatKey(row.pattern.str(), row.params.str(), uid);
        } catch (const std::exception& e) {
            text = e.what();
        }
        std::cout << row.title.view() << '\t' << text << '\n';
    }
}

// Formats one card as the options ask; throws the formatter's exceptions.
void _FormatCard(const SOptions& options, const CardUID& uid)
{
    if (options.allPresets) {
        _PrintAllPresets(uid);
    } else if (options.values) {
        CZParser parser;
        parser.SetX(uid.bytes, static_cast<std::size_t>(uid.length));
        parser.Compile(options.params);
        for (int64_t value : parser.Evaluate())
            std::cout << IntToStr(value) << '\n';
    } else if (options.hasPreset) {
        const CPresetFormats& presets = CPresetFormats::get_formats();
        const int index = presets.FindByTitle(options.preset);
        if (index < 0)
            throw std::runtime_error(std::string(_("No preset format has the title")) + " '" + options.preset + "'");
        const SPresetFormat& row = presets[static_cast<std::size_t>(index)];
        std::cout << FormatKey(row.pattern.str(), row.params.str(), uid) << '\n';
    } else {
        std::cout << FormatKey(options.pattern, options.params, uid) << '\n';
    }
}

std::string _MessageCatalogueDir()
{
    const char* dir = std::getenv("TEXTDOMAINDIR");
    return dir != nullptr ? dir : (get_resources_path() / "locale").string();
}

} // namespace

int main(int argc, char* argv[])
{
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, _MessageCatalogueDir().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    SOptions options;
    const std::string usageError = _ParseOptions(argc, argv, options);
    if (!usageError.empty())
        return _UsageError(usageError);
    if (options.help) {
        std::cout << kHelp;
        return EXIT_SUCCESS;
    }

    std::vector<SNumberLine> numbers;
    if (options.hasUid)
        numbers.push_back({0, options.uid});
    else if (!isatty(STDIN_FILENO))
        numbers = ReadNumberLines(std::cin);
    const bool bulk = !options.hasUid && !numbers.empty();
    if (numbers.empty())
        numbers.push_back({0, ""});

    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const SNumberLine& number = numbers[i];
        const std::string where = bulk ? "line " + std::to_string(number.line) + ": " : "";
        CardUID uid;
        if (!number.text.empty()) {
            const auto parsed = ParseCardNumber(number.text);
            if (!parsed) {
                std::cerr << where << _("Not a card number") << " '" << number.text << "'" << std::endl;
                return kExitError;
            }
            uid = *parsed;
        }
        if (options.values && i > 0)
            std::cout << '\n';
        // A bulk run stops at the first error, so no key can end up beside the wrong number.
        try {
            _FormatCard(options, uid);
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << where << e.what() << std::endl;
            return kExitError;
        }
    }
    std::cout.flush();
    return std::cout ? EXIT_SUCCESS : kExitError;
}
