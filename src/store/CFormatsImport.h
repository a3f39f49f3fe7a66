#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "store/CsvReader.h"
#include "store/FormatsCsv.h"

/// A CSV import on a thread of its own, so that the window answers while a large file is stored:
/// the caller polls Done and Fraction, may Cancel (nothing stored), and reads the list again
/// once it is done.
class CFormatsImport {
public:
    /// Opens the file, throwing at once when it cannot be, and starts storing its rows into the
    /// database file `databasePath`.
    CFormatsImport(std::string databasePath, const std::string& csvPath);
    /// Cancels what is still running and waits for it.
    ~CFormatsImport();
    CFormatsImport(const CFormatsImport&) = delete;
    CFormatsImport& operator=(const CFormatsImport&) = delete;

    void Cancel() { m_bCancel.store(true); }
    bool Done() const { return m_bDone.load(); }
    /// The share of the file read, from 0 to 1; negative when the file's size is unknown.
    double Fraction() const;
    /// Once Done: what StoreFormatsCsv returned, or what it threw thrown again.
    SImportResult Result() const;

private:
    void _Run();

    std::string m_sDatabase;
    csv::CFileReader m_File;
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<uint64_t> m_nRead{0};
    SImportResult m_Result;
    std::exception_ptr m_Error;
    std::thread m_Thread; ///< last, so that it starts when everything it uses exists
};
