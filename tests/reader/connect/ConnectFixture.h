#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "CReaderEmuServer.h"
#include "CTempDir.h"
#include "core/CDebugLog.h"
#include "reader/connect/CConnectThread.h"

/// A connection thread talking to the in-process reader emulator over a pseudo-terminal or TCP.
class ConnectFixture : public testing::Test {
protected:
    static constexpr int kWaitMs = 8000;

    void SetUp() override
    {
        m_Cards.clear();
        m_History.clear();
        m_Thread = std::make_unique<CConnectThread>();
        // The thread itself, not the owning pointer: the callback still runs while it is destroyed.
        CConnectThread* thread = m_Thread.get();
        m_Thread->SetOnNotify([this, thread] {
            // Runs on the worker right after the change, so every transition is seen.
            const ConnectionStatus status = thread->GetConnectStatus();
            const MyStatus error = thread->GetLastError();
            std::lock_guard lock(m_Mutex);
            if (m_History.empty() || m_History.back().first != status)
                m_History.emplace_back(status, error);
            m_Changed.notify_all();
        });
    }

    void TearDown() override
    {
        m_Thread.reset();
        if (m_Emu)
            m_Emu->Stop();
        m_Emu.reset();
    }

    void StartEmu(const std::string& model, bool tcp = false, const std::string& version = "1.8.0")
    {
        emu::SEmuServerOptions options;
        options.reader.model = model;
        options.reader.serial = 4711;
        options.reader.version = version;
        options.tcp = tcp;
        m_Tcp = tcp;
        m_Emu = std::make_unique<emu::CReaderEmuServer>(options);
        m_Emu->SetAddressSink([this](const std::string& path) {
            std::lock_guard lock(m_Mutex);
            m_NewAddress = path;
            m_Changed.notify_all();
        });
        m_Emu->Start();
    }

    void Connect(ReaderModel hint = RM_NONE, unsigned int timeoutMs = 1000, int attempts = 2)
    {
        m_Thread->SetConnectOptions(false, timeoutMs, attempts);
        m_Thread->SetCardReadSettings(m_Read);
        m_Thread->SetPortName(m_Tcp ? PT_SERVER : PT_COMPORT, m_Emu->PortName(), hint);
        m_Thread->SetEnabled(true);
        m_Thread->SetPortExist(true);
        m_Thread->Start();
    }

    /// Runs an emulator command and expects it to be accepted.
    void Emu(const std::string& command)
    {
        const std::string reply = m_Emu->Execute(command);
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << command << " -> " << reply;
    }

    /// Places a card described by "name value" lines (type and uid first).
    void PlaceCardFile(const std::string& text)
    {
        const std::string path = m_Dir.Path("card.txt");
        std::ofstream(path) << text;
        Emu("card " + path);
    }

    /// Waits until `done` holds, re-checking after every notification of the thread.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(m_Mutex);
        for (;;) {
            lock.unlock();
            const bool ok = done();
            lock.lock();
            if (ok)
                return true;
            if (m_Changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(50))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

    /// True when the thread went to `status` with `error` recorded at that moment.
    bool SawTransition(ConnectionStatus status, MyStatus error)
    {
        std::lock_guard lock(m_Mutex);
        return std::find(m_History.begin(), m_History.end(), std::make_pair(status, error)) != m_History.end();
    }

    bool WaitConnected() { return WaitUntil([this] { return m_Thread->GetConnectStatus() == CS_CONNECTED; }); }

    /// Moves the thread's queue into m_Cards and waits until it holds `count` records.
    bool WaitCards(std::size_t count, int timeoutMs = kWaitMs)
    {
        return WaitUntil(
            [&] {
                TakeCards();
                return m_Cards.size() >= count;
            },
            timeoutMs);
    }

    void TakeCards()
    {
        std::vector<CardInfo> cards;
        m_Thread->GetNewCards(cards);
        m_Cards.insert(m_Cards.end(), cards.begin(), cards.end());
    }

    bool WaitNoCurrentCard()
    {
        return WaitUntil([this] { return m_Thread->GetCurrentCard().uid.length == 0; });
    }

    /// Lets the thread run for a while so that duplicates, if any, would show up.
    void Settle(int ms = 1200)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        TakeCards();
    }

    std::string Log() const { return m_Log.Text(); }

    static std::size_t Count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    /// Emulator log entries of Mifare frames with command `cmd`.
    std::vector<emu::SEmuRequest> MifRequests(uint8_t cmd) const
    {
        std::vector<emu::SEmuRequest> found;
        for (const emu::SEmuRequest& r : m_Emu->Requests())
            if (r.kind == emu::SEmuRequest::Kind::Mifare && r.cmd == cmd)
                found.push_back(r);
        return found;
    }

    std::vector<std::string> TextRequests() const
    {
        std::vector<std::string> found;
        for (const emu::SEmuRequest& r : m_Emu->Requests())
            if (r.kind == emu::SEmuRequest::Kind::Text)
                found.push_back(r.text);
        return found;
    }

    static CardUID Uid(const std::string& hex)
    {
        CardUID uid;
        TryStrToUid(hex, uid);
        return uid;
    }

    static std::string DataHex(const CardInfo& card)
    {
        CardUID data;
        data.length = static_cast<int8_t>(card.dataSize);
        std::copy_n(card.data, card.dataSize, data.bytes);
        return CardUidToStr(data);
    }

    CTempDir m_Dir{"keyslate-connect"};
    // At debug level before any thread starts, and left alone while they run.
    CLogCapture m_Log;
    /// What Connect hands the thread as the card-reading settings.
    SCardReadSettings m_Read;
    bool m_Tcp = false;
    std::unique_ptr<emu::CReaderEmuServer> m_Emu;
    std::unique_ptr<CConnectThread> m_Thread;
    std::vector<CardInfo> m_Cards;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::pair<ConnectionStatus, MyStatus>> m_History;
    std::string m_NewAddress;
};
