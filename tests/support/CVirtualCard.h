#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CFileHandle.h"

/// The smallest card vpcd accepts: it answers "get ATR" with its ATR and every APDU with one fixed
/// answer. It is inserted while it serves a connection to vpcd (CPcscDaemon::ConnectCardSocket) and
/// removed when it closes it.
class CVirtualCard {
public:
    /// A MIFARE Classic 1K as a PC/SC reader presents it.
    static const std::vector<uint8_t> kClassic1kAtr;

    explicit CVirtualCard(std::vector<uint8_t> atr = kClassic1kAtr, std::vector<uint8_t> apduAnswer = {0x6A, 0x81});
    ~CVirtualCard();
    CVirtualCard(const CVirtualCard&) = delete;
    CVirtualCard& operator=(const CVirtualCard&) = delete;

    /// Starts answering vpcd on `socket`; a card still inserted is removed first.
    void Insert(CFileHandle socket);
    /// Closes the connection; vpcd then reports the card gone.
    void Remove();

    int ApduCount() const { return m_nApdus; }
    /// True once vpcd has closed the connection or sent something unreadable.
    bool Dropped() const { return m_bDropped; }

private:
    void _Serve(int fd, int wake);
    bool _Answer(int fd, const std::vector<uint8_t>& payload);

    const std::vector<uint8_t> m_Atr;
    const std::vector<uint8_t> m_ApduAnswer;
    CFileHandle m_Socket;
    CFileHandle m_Wake;
    std::thread m_Thread;
    std::atomic<int> m_nApdus{0};
    std::atomic<bool> m_bDropped{false};
};
