/*
 * Parses keyslate-scan's command line into SScanArgs. Flags are set by _IsFlag; each other option
 * takes the next argument as its value and passes it to a parser for its kind. After the loop,
 * exactly one mode must be chosen (--port, --list or --journal), and options tied to a mode must
 * come with it. kScanPortTypes serves both --port parsing and ScanPortTypeWord, so the words
 * accepted and the words printed are the same.
 */
#include "ScanArgs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// The port types by their settings names; client and proxy converters are not opened by the
// connection thread, so they are not offered here.
struct SPortTypeName {
    const char* name;
    PortType type;
};
constexpr SPortTypeName kScanPortTypes[] = {{"comport", PT_COMPORT}, {"server", PT_SERVER}, {"ccid", PT_CCID}};

bool ParsePort(const std::string& text, SScanArgs& args, std::string& error)
{
    const std::size_t colon = text.find(':');
    // Refuses text with no colon or nothing after it, such as "comport:". Only the first colon
    // splits, so "server:host:4000" names "host:4000".
    if (colon == std::string::npos || colon + 1 == text.size()) {
        error = "--port needs TYPE:NAME, e.g. comport:/dev/ttyUSB0";
        return false;
    }
    const std::string type = text.substr(0, colon);
    for (const SPortTypeName& entry : kScanPortTypes) {
        if (type == entry.name) {
            args.portType = entry.type;
            args.portName = text.substr(colon + 1);
            return true;
        }
    }
    error = "unknown port type \"" + type + "\" (comport, server or ccid)";
    return false;
}

// True when the option was a flag and was consumed; flags never take a value.
bool _IsFlag(const std::string& option, SScanArgs& args)
{
    if (option == "--list")
        args.list = true;
    else if (option == "--search-ip")
        args.searchIp = true;
    else if (option == "--csv")
        args.csv = true;
    else if (option == "--failures")
        args.filter.failuresOnly = true;
    else if (option == "--today")
        args.today = true;
    else if (option == "--help")
        args.help = true;
    else
        return false;
    return true;
}

bool ParseModel(const std::string& text, SScanArgs& args, std::string& error)
{
    // The search starts at 1, so the name at index 0 is never accepted as a model.
    for (std::size_t i = 1; i < kRdModelCount; ++i) {
        if (text == kRdModelNames[i]) {
            args.model = static_cast<ReaderModel>(i);
            return true;
        }
    }
    error = "unknown reader model \"" + text + "\"";
    return false;
}

bool ParseSeconds(const std::string& text, SScanArgs& args, std::string& error)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // The empty test is needed because strtoul accepts "" with end at its terminator. The '-' test
    // is needed because strtoul turns "-5" into a large value instead of failing. *end catches
    // trailing characters. The cap of one year of seconds also keeps the value within unsigned int
    // for the cast.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 86400UL * 365) {
        error = "--seconds needs a whole number of seconds";
        return false;
    }
    args.seconds = static_cast<unsigned int>(value);
    return true;
}
}

bool ParseScanArgs(int argc, char** argv, SScanArgs& args, std::string& error)
{
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (_IsFlag(option, args))
            continue;
        // Any argument that is not a flag needs a value, so an unknown option in last place is
        // reported as missing its value.
        if (i + 1 >= argc) {
            error = "missing value after " + option;
            return false;
        }
        const std::string value = argv[++i];
        bool ok;
        if (option == "--port") {
            ok = ParsePort(value, args, error);
            // A later --port replaces an earlier one; only the last result sets havePort.
            havePort = ok;
        } else if (option == "--model") {
            ok = ParseModel(value, args, error);
        } else if (option == "--seconds") {
            ok = ParseSeconds(value, args, error);
        } else if (option == "--journal" || option == "--search" || option == "--card") {
            // Empty values are refused, because an empty journal path means no journal mode when
            // the modes are counted.
            ok = !value.empty();
            if (!ok)
                error = option + " needs a value";
            else if (option == "--journal")
                args.journal = value;
            else if (option == "--search")
                args.filter.text = value;
            else
                args.filter.cardNumber = value;
        } else {
            error = "unknown option " + option;
            ok = false;
        }
        if (!ok)
            return false;
    }
    // --help skips the mode checks so it works with any other options.
    if (args.help)
        return true;
    const bool haveJournal = !args.journal.empty();
    const int modes = (havePort ? 1 : 0) + (args.list ? 1 : 0) + (haveJournal ? 1 : 0);
    if (modes != 1) {
        error = modes == 0 ? "--port TYPE:NAME, --list or --journal FILE is required"
                           : "--port, --list and --journal exclude each other";
        return false;
    }
    const SJournalFilter& f = args.filter;
    // Filters and output forms only have meaning when a journal is printed.
    if (!haveJournal && (args.csv || args.today || f.failuresOnly || !f.text.empty() || !f.cardNumber.empty())) {
        error = "--csv, --search, --card, --failures and --today go with --journal";
        return false;
    }
    if (args.searchIp && !args.list) {
        error = "--search-ip goes with --list";
        return false;
    }
    return true;
}

const char* ScanPortTypeWord(PortType type)
{
    for (const SPortTypeName& entry : kScanPortTypes)
        if (entry.type == type)
            return entry.name;
    // Types that are not in kScanPortTypes, such as client and proxy converters, have no word.
    return nullptr;
}
