// keyslate-format: formats card numbers with a pattern and parameters, or with the preset formats,
// without a reader; for checking a format and for bulk conversion of number lists. It also fills a
// profile's formats library from a formats file and exports it, for provisioning scripts.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <libintl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "CardNumberInput.h"
#include "FormatsLibrary.h"
#include "core/Convert.h"
#include "core/Folders.h"
#include "core/i18n.h"
#include "format/CPresetFormats.h"
#include "format/CZParser.h"
#include "format/FormatKey.h"

namespace {

// Wrong options exit with 2, kept apart from kExitError (1) for formatting and I/O failures.
constexpr int kExitUsage = 2;

const char* const kHelp =
    "Usage:\n"
    "  keyslate-format [--uid HEX] --pattern PATTERN [--params PARAMS]\n"
    "  keyslate-format [--uid HEX] --params PARAMS --values\n"
    "  keyslate-format [--uid HEX] --preset TITLE\n"
    "  keyslate-format [--uid HEX] --all-presets\n"
    "  keyslate-format --import FILE --database DB\n"
    "  keyslate-format --export FILE --database DB\n"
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
    "  --import FILE    store the formats of a CSV file (as KeySlate exports them) into the formats\n"
    "                   database DB: a title already there is updated, others are added; a DB that\n"
    "                   does not exist yet is made with the file's formats only, as a new profile\n"
    "                   is from a site's formats file\n"
    "  --export FILE    write every format of DB to a CSV file, as KeySlate exports them\n"
    "  --database DB    the formats database, e.g. ~/.config/keyslate/keyslate.db (only with\n"
    "                   --import and --export; close KeySlate first)\n"
    "\n"
    "Without --uid, card numbers are read from standard input, one per line (blank lines are\n"
    "skipped), and one key is printed per number, each as soon as its line has been read; with\n"
    "--values a blank line separates the cards. A line longer than 65536 bytes is an error.\n"
    "When standard input is a terminal or empty, the card number is empty (no bytes).\n"
    "Backslash sequences such as \\t or \\n in a pattern are printed as they are.\n"
    "\n"
    "Exit status: 0 on success; 1 when a format or a number is wrong (the message, with its\n"
    "position, goes to standard error), when standard input or output fails, or when a file or\n"
    "database cannot be used or a row of an imported file is not stored; 2 for wrong options.\n";

// Each value option has its own has* flag, because an option given with an empty value still
// counts as given.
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
    std::string importFile;
    bool hasImport = false;
    std::string exportFile;
    bool hasExport = false;
    std::string database;
    bool hasDatabase = false;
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
    // One table serves both spellings of each value option and the check for repeats.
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
        {"--import", &options.importFile, &options.hasImport},
        {"--export", &options.exportFile, &options.hasExport},
        {"--database", &options.database, &options.hasDatabase},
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
            // Accepts "--pattern X" and "--pattern=X"; a prefix test on name + "=" keeps "--uidx"
            // from matching "--uid".
            if (arg == name) {
                // A value option as the last argument has nothing to take.
                if (i + 1 >= argc)
                    return "option " + name + " needs a value";
                *opt.value = argv[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                *opt.value = arg.substr(name.size() + 1);
            } else {
                // Not this option; try the next one in the table.
                continue;
            }
            // A repeated option is an error rather than a silent override.
            if (*opt.present)
                return "option " + name + " given twice";
            *opt.present = true;
            known = true;
            break;
        }
        if (!known)
            return "unknown option '" + arg + "'";
    }
    // With --help the remaining checks are skipped, so any other options may be given with it.
    if (options.help)
        return {};
    // --values counts as a mode of its own. --pattern with --values is rejected here, even though
    // --values also uses --params.
    const int modes = (options.hasPattern ? 1 : 0) + (options.values ? 1 : 0) + (options.hasPreset ? 1 : 0) +
                      (options.allPresets ? 1 : 0) + (options.hasImport ? 1 : 0) + (options.hasExport ? 1 : 0);
    if (modes != 1)
        return "give exactly one of --pattern, --values, --preset, --all-presets, --import and --export";
    const bool library = options.hasImport || options.hasExport;
    // --database is required by the two library modes and refused by every other mode.
    if (library != options.hasDatabase)
        return library ? "--import and --export need --database" : "--database goes only with --import and --export";
    if (library && (options.hasUid || options.hasParams))
        return "--uid and --params do not go with --import and --export";
    // A preset brings its own parameters, so --params would be ignored.
    if (options.hasParams && (options.hasPreset || options.allPresets))
        return "--params does not go with a preset";
    return {};
}

// A preset that fails prints its error in place of its key, so one bad preset does not stop the
// list.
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
        // The parameters are evaluated over the raw UID bytes, with no pattern.
        parser.SetX(uid.bytes, static_cast<std::size_t>(uid.length));
        parser.Compile(options.params);
        for (int64_t value : parser.Evaluate())
            std::cout << IntToStr(value) << '\n';
    } else if (options.hasPreset) {
        const CPresetFormats& presets = CPresetFormats::get_formats();
        // A negative index means no preset has that title; it becomes an exception, which
        // _FormatNumber reports like a format error.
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
    // TEXTDOMAINDIR takes precedence over the installed locale folder.
    const char* dir = std::getenv("TEXTDOMAINDIR");
    return dir != nullptr ? dir : (get_resources_path() / "locale").string();
}

// A wrong line is quoted in the message, but a pasted log or a binary file must not flood the
// terminal: the first characters are enough to find it.
std::string _Excerpt(const std::string& text)
{
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx).
    constexpr std::size_t kExcerptChars = 64;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes belong to the character before them; the cut never splits one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Example: a 70-character line is cut just before the lead byte of its 65th character, so
        // 64 characters and "..." remain. A line of exactly 64 characters is returned whole.
        if (chars++ == kExcerptChars)
            return text.substr(0, i) + "...";
    }
    return text;
}

// Standard output goes through stdio, whose buffer hides a full disk or a closed pipe until it is
// written out; the exit status must not claim keys that never arrived.
bool _FlushOutput()
{
    // Cleared first so that an errno left by an earlier call is not reported as the cause.
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout)
        return true;
    // A failed flush need not set errno; EIO stands in so the message still gives a reason.
    const int error = errno != 0 ? errno : EIO;
    std::cerr << "keyslate-format: cannot write standard output: " << std::strerror(error) << std::endl;
    return false;
}

// Formats the card `text` names (no bytes when empty); false once the error is reported. `where`
// starts the message with the input line.
bool _FormatNumber(const SOptions& options, const std::string& text, const std::string& where)
{
    CardUID uid;
    // An empty text gives a default CardUID with no bytes; this is how a terminal or empty input
    // is formatted.
    if (!text.empty()) {
        const auto parsed = ParseCardNumber(text);
        if (!parsed) {
            // Keys already printed go out before the error, so the message follows the last good
            // key.
            std::cout.flush();
            std::cerr << where << _("Not a card number") << " '" << _Excerpt(text) << "'" << std::endl;
            return false;
        }
        uid = *parsed;
    }
    try {
        _FormatCard(options, uid);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << where << e.what() << std::endl;
        return false;
    }
    return true;
}

// One key per non-blank line of standard input. A bulk run stops at the first error, so no key can
// end up beside the wrong number.
int _FormatLines(const SOptions& options)
{
    CNumberLineReader reader(STDIN_FILENO);
    SNumberLine line;
    bool any = false;
    for (;;) {
        // Whoever sends one number and waits gets its key before sending the next; a file's keys
        // still go out a buffer at a time.
        if (reader.IsDrained() && !_FlushOutput())
            return kExitError;
        const CNumberLineReader::Status status = reader.Next(line);
        if (status == CNumberLineReader::NL_END)
            break;
        if (status == CNumberLineReader::NL_READ_ERROR) {
            std::cout.flush();
            std::cerr << "keyslate-format: cannot read standard input: " << std::strerror(reader.GetError())
                      << std::endl;
            return kExitError;
        }
        // Built before the status checks because NL_TOO_LONG also carries a line number.
        const std::string where = "line " + std::to_string(line.line) + ": ";
        if (status == CNumberLineReader::NL_TOO_LONG) {
            char limit[64];
            std::snprintf(limit, sizeof(limit), _("Line longer than %zu bytes"), CNumberLineReader::kMaxLineBytes);
            std::cout.flush();
            std::cerr << where << limit << std::endl;
            return kExitError;
        }
        // With --values, each card's values are one block, and blocks after the first are preceded
        // by a blank line.
        if (options.values && any)
            std::cout << '\n';
        any = true;
        if (!_FormatNumber(options, line.text, where))
            return kExitError;
    }
    // Input with no non-blank lines still formats one card: the empty one.
    if (!any && !_FormatNumber(options, "", ""))
        return kExitError;
    return _FlushOutput() ? EXIT_SUCCESS : kExitError;
}

} // namespace

int main(int argc, char* argv[])
{
    // The user's locale is set before gettext is bound, so messages and number output follow it.
    std::setlocale(LC_ALL, "");
    bindtextdomain(kTextDomain, _MessageCatalogueDir().c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");

    SOptions options;
    const std::string usageError = _ParseOptions(argc, argv, options);
    if (!usageError.empty())
        return _UsageError(usageError);
    if (options.help) {
        std::cout << kHelp;
        return _FlushOutput() ? EXIT_SUCCESS : kExitError;
    }
    // The library modes return before any card handling; --uid is already refused with them.
    if (options.hasImport)
        return ImportFormatsLibrary(options.importFile, options.database);
    if (options.hasExport)
        return ExportFormatsLibrary(options.exportFile, options.database);
    // Lines are read only from a pipe or file. A terminal on standard input gives the empty card
    // without waiting for typing.
    if (!options.hasUid && !isatty(STDIN_FILENO))
        return _FormatLines(options);
    // --uid text goes through the same parsing and error path as a line of input, but with no line
    // prefix.
    if (!_FormatNumber(options, options.hasUid ? options.uid : "", ""))
        return kExitError;
    return _FlushOutput() ? EXIT_SUCCESS : kExitError;
}
