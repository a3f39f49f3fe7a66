#pragma once

#include <winscard.h>

/// Owns memory that PC/SC allocated for a call with SCARD_AUTOALLOCATE and frees it with
/// SCardFreeMemory.
class CAutoScardMemory {
public:
    explicit CAutoScardMemory(SCARDCONTEXT context) : m_hContext(context) {}
    CAutoScardMemory(const CAutoScardMemory&) = delete;
    CAutoScardMemory& operator=(const CAutoScardMemory&) = delete;
    ~CAutoScardMemory();

    /// Where PC/SC stores the pointer: pass as the buffer argument, with the length SCARD_AUTOALLOCATE.
    LPSTR OutString() { return reinterpret_cast<LPSTR>(&m_pMemory); }

    const char* Str() const { return static_cast<const char*>(m_pMemory); }
    const void* Get() const { return m_pMemory; }

private:
    SCARDCONTEXT m_hContext;
    void* m_pMemory = nullptr;
};
