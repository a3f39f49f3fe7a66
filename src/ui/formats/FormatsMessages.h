#pragma once

#include <string>
#include <vector>

#include <glibmm/ustring.h>

#include "store/FormatsCsv.h"

/// Titles listed in a message at most: a question about a thousand formats must still fit the screen.
inline constexpr std::size_t kMaxListedTitles = 10;

/// What an import did: the formats taken, and the rows skipped with the reasons of the first ones.
Glib::ustring ImportSummaryText(const SImportResult& result);
/// The delete question: one format by its title, several by their number and first titles.
Glib::ustring DeleteQuestionText(const std::vector<std::string>& titles);
/// The question before the presets overwrite the formats the operator changed.
Glib::ustring OverwriteQuestionText(const std::vector<std::string>& titles);
