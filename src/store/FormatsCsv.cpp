#include "store/FormatsCsv.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>


#include "core/VisibleText.h"
#include "core/i18n.h"
#include "store/CAppDatabase.h"
#include "store/CsvFileError.h"
#include "store/CsvReader.h"
#include "store/CsvWriter.h"

namespace {

enum Column { COL_FAVORITES, COL_N, COL_CHOICE, COL_TITLE, COL_PATTERN, COL_PARAMS, COL_DESCRIPTION, COL_LASTKEY };
constexpr std::array<const char*, 8> kColumnNames = {"favorites", "#",          "choice",      "title",
                                                     "pattern",   "parameters", "description", "last key"};
constexpr const char* kMark = "+";

// One data row of the file, read through the header's column positions.
struct SCsvFormat {
    bool favorites = false;
    bool choice = false;
    std::array<std::string, kColumnNames.size()> texts;
};

SCsvFormat _ReadRow(const std::vector<int>& header, const std::vector<std::string>& row)
{
    // Columns past the end of a short row stay empty: nothing leaks over from the row before.
    SCsvFormat f;
    const std::size_t n = std::min(header.size(), row.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int column = header[i];
        if (column == COL_FAVORITES)
            f.favorites = row[i] == kMark;
        else if (column == COL_CHOICE)
            f.choice = row[i] == kMark;
        else if (column >= 0)
            f.texts[static_cast<std::size_t>(column)] = row[i];
    }
    return f;
}

// Titles are unique in the table, so a map finds what FindFormatByTitle would, without a
// scan of the whole list for every row of a large file.
using TitleIndex = std::unordered_map<std::string, int>;

TitleIndex _IndexTitles(const CAppDatabase& db)
{
    TitleIndex index;
    for (int i = db.GetFormatCount() - 1; i >= 0; --i)
        index[db.GetFormat(i)->GetTitle()] = i;
    return index;
}

int64_t _StoreRow(CAppDatabase& db, TitleIndex& titles, const SCsvFormat& f,
                  const std::array<bool, kColumnNames.size()>& present)
{
    const std::string& title = f.texts[COL_TITLE];
    const auto found = titles.find(title);
    if (found == titles.end()) {
        db.AddFormat(title, f.texts[COL_DESCRIPTION], f.texts[COL_PATTERN], f.texts[COL_PARAMS], f.favorites);
        const int added = db.GetFormatCount() - 1;
        titles.emplace(title, added);
        return db.GetFormat(added)->GetId();
    }
    const int index = found->second;
    const Glib::RefPtr<CFmt> stored = db.GetFormat(index);
    auto pick = [&](Column column, const Glib::ustring& old) -> Glib::ustring {
        return present[column] ? Glib::ustring(f.texts[column]) : old;
    };
    db.SetFormat(index, title, pick(COL_DESCRIPTION, stored->GetDescription()), pick(COL_PATTERN, stored->GetPattern()),
                 pick(COL_PARAMS, stored->GetParams()));
    if (present[COL_FAVORITES])
        db.SetFormatFavorites(stored, f.favorites);
    return stored->GetId();
}

// A file that cannot be imported again is no export: a text the reader would refuse stops it.
void _CheckReadableBack(CFmt& format, const std::string& target, const std::string& partial)
{
    for (const Glib::ustring& text :
         {format.GetTitle(), format.GetPattern(), format.GetParams(), format.GetDescription()}) {
        const std::string& bytes = text.raw();
        if (bytes.size() <= csv::CReader::kMaxFieldBytes && bytes.find('\0') == std::string::npos &&
            g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
            continue;
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        gchar* reason = g_strdup_printf(
            _("the format \"%s\" holds a text that could not be imported again (longer than %s bytes, or not UTF-8 text)"),
            ShownText(format.GetTitle().raw(), 64).c_str(), std::to_string(csv::CReader::kMaxFieldBytes).c_str());
        const std::string why(reason);
        g_free(reason);
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, why);
    }
}

} // namespace

std::string ExportFormatsCsv(CAppDatabase& db, const std::string& path, int64_t selectedFormatId,
                             const CardUID& lastCard)
{
    std::string target = path;
    if (!std::filesystem::path(target).has_extension())
        target += ".csv";
    // The rows go to a file beside the target that replaces it only when complete, so a failed
    // export never destroys the file the operator exported last time.
    const std::string partial = target + ".part";
    std::ofstream out(partial, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out)
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, errno);
    csv::CWriter<',', std::ofstream> writer(out);
    writer.write_row(std::vector<std::string>(kColumnNames.begin(), kColumnNames.end()));
    const int n = db.GetFormatCount();
    for (int i = 0; i < n; ++i) {
        const Glib::RefPtr<CFmt> f = db.GetFormat(i);
        _CheckReadableBack(*f, target, partial);
        writer.write_row({f->GetFavorites() ? kMark : "", std::to_string(i + 1),
                          f->GetId() == selectedFormatId ? kMark : "", f->GetTitle(), f->GetPattern(), f->GetParams(),
                          f->GetDescription(), f->GetLastKey(lastCard)});
    }
    errno = 0;
    out.close();
    const int writeError = out ? 0 : (errno != 0 ? errno : EIO);
    std::error_code renamed;
    if (writeError == 0)
        std::filesystem::rename(partial, target, renamed);
    if (writeError != 0 || renamed) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, writeError != 0 ? writeError : renamed.value());
    }
    return target;
}

std::optional<int64_t> ImportFormatsCsv(CAppDatabase& db, const std::string& path)
{
    // Opened before the transaction, so that a file that cannot be opened leaves the list alone.
    csv::CFileReader file(path);
    std::vector<int> header;
    std::array<bool, kColumnNames.size()> present{};
    bool haveHeader = false;
    std::optional<int64_t> choice;
    // Rows are stored as they are read, so that a large file is never held whole; the
    // transaction still makes the file count all or nothing.
    db.ChangeInTransaction([&] {
        TitleIndex titles = _IndexTitles(db);
        file.ReadRows([&](csv::CReader::Row& row) {
            if (!haveHeader) {
                haveHeader = true;
                std::vector<bool> kept;
                for (const std::string& name : row) {
                    int column = -1;
                    for (std::size_t c = 0; c < kColumnNames.size(); ++c)
                        if (name == kColumnNames[c])
                            column = static_cast<int>(c);
                    header.push_back(column);
                    if (column >= 0)
                        present[static_cast<std::size_t>(column)] = true;
                    // The row numbers and last keys are written for people; reading them
                    // could only refuse a file that KeySlate wrote itself.
                    kept.push_back(column >= 0 && column != COL_N && column != COL_LASTKEY);
                }
                file.KeepColumns(std::move(kept));
                return;
            }
            const SCsvFormat f = _ReadRow(header, row);
            if (f.texts[COL_TITLE].empty() || f.texts[COL_PATTERN].empty())
                return;
            const int64_t id = _StoreRow(db, titles, f, present);
            if (f.choice)
                choice = id;
        });
    });
    // A file without even a header row is no formats file; it stored nothing.
    if (!haveHeader)
        return std::nullopt;
    return choice;
}
