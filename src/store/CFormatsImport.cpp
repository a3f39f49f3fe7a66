/*
 * Runs StoreFormatsCsv on the thread started by the constructor; atomics carry cancel, progress
 * and completion between the threads, and Result hands back the outcome.
 */
#include "store/CFormatsImport.h"

#include <utility>

CFormatsImport::CFormatsImport(std::string databasePath, const std::string& csvPath)
    : m_sDatabase(std::move(databasePath)), m_File(csvPath), m_Thread([this] { _Run(); })
{
}

CFormatsImport::~CFormatsImport()
{
    // Cancel before join, so the destructor waits only until StoreFormatsCsv notices the flag.
    Cancel();
    m_Thread.join();
}

void CFormatsImport::_Run()
{
    try {
        m_Result = StoreFormatsCsv(m_sDatabase, m_File, &m_bCancel,
                                   [this](uint64_t read, uint64_t) { m_nRead.store(read); });
    } catch (...) {
        m_Error = std::current_exception();
    }
    // Set last, after m_Result or m_Error, so a caller that sees Done reads a finished outcome.
    m_bDone.store(true);
}

double CFormatsImport::Fraction() const
{
    const uint64_t size = m_File.Size();
    if (size == 0)
        return -1;
    // Done shows 1.0 even if reading stopped short; otherwise 512 of 2048 bytes read gives 0.25.
    return m_bDone.load() ? 1.0 : static_cast<double>(m_nRead.load()) / static_cast<double>(size);
}

SImportResult CFormatsImport::Result() const
{
    if (m_Error)
        std::rethrow_exception(m_Error);
    return m_Result;
}
