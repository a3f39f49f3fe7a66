#pragma once

#include <winscard.h>

/// Owns one PC/SC context and releases it with SCardReleaseContext; 0 means none.
class CScContext {
public:
    CScContext() = default;
    explicit CScContext(SCARDCONTEXT context) : m_hContext(context) {}
    CScContext(CScContext&& other) noexcept : m_hContext(other.Detach()) {}
    CScContext& operator=(CScContext&& other) noexcept;
    CScContext(const CScContext&) = delete;
    CScContext& operator=(const CScContext&) = delete;
    ~CScContext() { Close(); }

    /// Takes ownership of `context`, releasing the one held before.
    void Attach(SCARDCONTEXT context);
    /// Gives up ownership without releasing; returns the context.
    SCARDCONTEXT Detach();
    void Close();

    operator SCARDCONTEXT() const { return m_hContext; }

private:
    SCARDCONTEXT m_hContext = 0;
};
