/*
 * A move-only owner of one descriptor: copies are deleted, a move leaves the source at -1, and the
 * destructor closes whatever is still held.
 */
#pragma once

/// Owns one file descriptor; -1 means none.
class CFileHandle {
public:
    CFileHandle() = default;
    explicit CFileHandle(int fd) : m_fd(fd) {}
    CFileHandle(CFileHandle&& other) noexcept : m_fd(other.release()) {}
    CFileHandle& operator=(CFileHandle&& other) noexcept;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() { close(); }

    int get() const { return m_fd; }
    void close();
    void reset(int fd);
    int release();

private:
    int m_fd = -1;
};
