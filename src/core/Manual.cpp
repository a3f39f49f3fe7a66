/*
 * Builds an ordered list of candidate manual paths and returns the first that is a regular file,
 * recording each path checked.
 */
#include "core/Manual.h"

namespace {

bool _English(const std::string& language)
{
    // The C and POSIX locales count as English, so no language subfolder is tried for them.
    return language.empty() || language == "en" || language == "C" || language == "POSIX";
}

} // namespace

std::filesystem::path FindManual(const std::string& language, const SManualPlaces& places,
                                 std::vector<std::filesystem::path>& looked)
{
    std::vector<std::filesystem::path> candidates;
    // The installed folder comes before the built one, and in each the language's PDF before the
    // English one.
    for (const std::filesystem::path* pdfs : {&places.installed, &places.built}) {
        if (pdfs->empty())
            continue;
        if (!_English(language))
            candidates.push_back(*pdfs / language / "keyslate.pdf");
        candidates.push_back(*pdfs / "keyslate.pdf");
    }
    if (!places.source.empty()) {
        if (!_English(language))
            candidates.push_back(places.source / language / "keyslate.md");
        candidates.push_back(places.source / "en" / "keyslate.md");
    }
    for (const auto& candidate : candidates) {
        looked.push_back(candidate);
        std::error_code error;
        // The error_code overload keeps an unreadable path from throwing; it counts as absent and
        // the search goes on.
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return {};
}
