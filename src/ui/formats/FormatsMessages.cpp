/*
 * Builds the texts that the formats page shows after an import and before deleting formats or
 * putting the presets back. Every title and skip reason goes through ShownText with a character
 * bound. Both questions about many formats share _Listed, which shows at most kMaxListedTitles
 * titles as bullets and then a count of the rest.
 */
#include "ui/formats/FormatsMessages.h"

#include "core/VisibleText.h"
#include "core/i18n.h"

namespace {

// A title as a message shows it: bounded, with hidden direction controls made visible.
constexpr std::size_t kMaxTitleChars = 64;

Glib::ustring _Listed(const std::vector<std::string>& titles)
{
    Glib::ustring list;
    for (std::size_t i = 0; i < titles.size() && i < kMaxListedTitles; ++i)
        list += "\n\u2022 " + ShownText(titles[i], kMaxTitleChars);
    // With 13 titles, 10 bullet lines are written above and this line adds "Not listed: 3".
    if (titles.size() > kMaxListedTitles)
        list += "\n" + Glib::ustring::sprintf(_("Not listed: %s"), std::to_string(titles.size() - kMaxListedTitles));
    return list;
}

} // namespace

Glib::ustring ImportSummaryText(const SImportResult& result)
{
    Glib::ustring text = Glib::ustring::sprintf(_("Formats imported: %s."), std::to_string(result.imported));
    if (result.skipped == 0)
        return text;
    text += "\n" + Glib::ustring::sprintf(_("Rows skipped: %s."), std::to_string(result.skipped));
    // There may be fewer reasons than skipped rows: 7 skipped with 5 reasons gives 5 reason lines,
    // then "Not listed: 2". A reason may be twice as long as a title.
    for (const SSkippedRow& row : result.skippedRows)
        text += "\n" + ShownText(row.reason, 2 * kMaxTitleChars);
    if (result.skipped > result.skippedRows.size())
        text += "\n" + Glib::ustring::sprintf(_("Not listed: %s"), std::to_string(result.skipped - result.skippedRows.size()));
    return text;
}

Glib::ustring DeleteQuestionText(const std::vector<std::string>& titles)
{
    // Only exactly one title takes the quoted form; an empty vector falls through to "Delete 0
    // formats?" with no list.
    if (titles.size() == 1)
        return Glib::ustring::sprintf(_("Delete the format \"%s\"?"), ShownText(titles.front(), kMaxTitleChars));
    return Glib::ustring::sprintf(_("Delete %d formats?"), static_cast<int>(titles.size())) + _Listed(titles);
}

Glib::ustring OverwriteQuestionText(const std::vector<std::string>& titles)
{
    return Glib::ustring(_("Putting the presets back overwrites these changed formats:")) + _Listed(titles);
}
