/*
 * Writes an export into a ".part" file beside the target and renames it over the target only after
 * `write` returned and the stream closed without error. On any failure the partial file is
 * removed, and the error is either rethrown or reported through ThrowCsvFileError.
 */
#include "store/CsvExportFile.h"

#include <cerrno>
#include <filesystem>

#include "core/i18n.h"
#include "store/CsvFileError.h"

std::string WriteCsvExport(
    const std::string& path,
    const std::function<void(std::ofstream& out, const std::string& target, const std::string& partial)>& write)
{
    std::string target = path;
    if (!std::filesystem::path(target).has_extension())
        target += ".csv";
    const std::string partial = target + ".part";
    std::ofstream out(partial, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out)
        ThrowCsvFileError(_("Cannot write \"%s\": %s"), target, errno);
    try {
        write(out, target, partial);
    } catch (...) {
        out.close();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    // errno is cleared first so that a failed close that sets no errno reports EIO rather than a
    // stale code.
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
