/*
 * Runs keyslate-format's library commands against a CAppDatabase file. Import stores a CSV's
 * formats, replacing them when the database file did not exist and merging them otherwise. Export
 * writes the database's formats to a CSV. Both call Gio::init before using the database and report
 * counts on standard output. Any std::exception becomes a message on standard error and
 * kExitError.
 */
#include "FormatsLibrary.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <giomm/init.h>

#include "core/CardTypes.h"
#include "store/CAppDatabase.h"
#include "store/FormatsCsv.h"

namespace {

int _Fail(const std::string& message)
{
    std::cerr << "keyslate-format: " << message << std::endl;
    return kExitError;
}

} // namespace

int ImportFormatsLibrary(const std::string& csvPath, const std::string& databasePath)
{
    Gio::init();
    std::error_code error;
    // Checked before the database is opened: `created` picks replace over merge and decides
    // whether a failure deletes the file.
    const bool created = !std::filesystem::exists(databasePath, error);
    CAppDatabase db;
    db.SetFileName(databasePath);
    try {
        db.Open();
        const SImportResult result = created ? ReplaceFormatsCsv(db, csvPath) : ImportFormatsCsv(db, csvPath);
        std::cout << result.imported << " formats from \"" << csvPath << "\" in \"" << databasePath << "\"";
        if (result.skipped > 0)
            std::cout << ", " << result.skipped << " rows not stored";
        std::cout << std::endl;
        for (const SSkippedRow& row : result.skippedRows)
            std::cerr << csvPath << ": " << row.reason << std::endl;
        // Rows that were not stored fail the run even though the other rows were stored.
        return result.skipped > 0 ? kExitError : 0;
    } catch (const std::exception& e) {
        // A provisioning script that fails must not leave a library of presets to be taken for the site's.
        if (created) {
            // Closed before removal so the database no longer has the file open.
            db.Close();
            std::filesystem::remove(databasePath, error);
        }
        return _Fail(e.what());
    }
}

int ExportFormatsLibrary(const std::string& csvPath, const std::string& databasePath)
{
    Gio::init();
    std::error_code error;
    // Only an existing regular file is used, so export never makes an empty database.
    if (!std::filesystem::is_regular_file(databasePath, error))
        return _Fail("no formats database \"" + databasePath + "\"");
    CAppDatabase db;
    db.SetFileName(databasePath);
    try {
        db.Open();
        const std::string written = ExportFormatsCsv(db, csvPath, -1, CardUID());
        std::cout << db.GetFormatCount() << " formats from \"" << databasePath << "\" in \"" << written << "\""
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        return _Fail(e.what());
    }
}
