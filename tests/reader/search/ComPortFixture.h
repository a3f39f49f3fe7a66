#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CLogCapture.h"
#include "CReaderEmuServer.h"
#include "CUdevTestbed.h"
#include "reader/search/CSearchThread.h"

// Product strings as udev encodes them.
inline constexpr const char* kMifareAdapter = "USB\\x20VH\\x20Mifare\\x20Adapter";
inline constexpr const char* kKp24Adapter = "USB\\x20VH\\x20KP-24\\x20Adapter";
/// The serial number every emulated reader reports.
inline constexpr int kSerial = 4711;

/// A search thread over a umockdev testbed of USB serial adapters; readers are played by the
/// emulator on the pseudo-terminal behind each adapter's node.
class ComPortFixture : public testing::Test {
protected:
    static constexpr int kWaitMs = 8000;

    void SetUp() override
    {
        if (!m_Bed.Mocked())
            GTEST_SKIP() << "needs umockdev: run under LD_PRELOAD=libumockdev-preload.so.0";
    }

    void TearDown() override
    {
        {
            // A hook left by a failed test must not outlive what it refers to.
            std::lock_guard lock(m_Mutex);
            m_Hook = nullptr;
        }
        m_Thread.reset();
        m_Emus.clear();
    }

    static SSearchTiming FastTiming()
    {
        SSearchTiming timing;
        timing.identTimeout = std::chrono::milliseconds(300);
        timing.reopenDelay = std::chrono::milliseconds(100);
        timing.connectWait = std::chrono::milliseconds(1000);
        return timing;
    }

    void StartThread(bool autoPoll = true, const SSearchTiming& timing = FastTiming())
    {
        m_Thread = std::make_unique<CSearchThread>(timing);
        m_Thread->SetOnNotify([this] {
            // Runs on the search thread, between two of its passes.
            std::function<bool()> hook;
            {
                std::lock_guard lock(m_Mutex);
                hook = m_Hook;
            }
            const bool hookDone = hook && hook();
            std::lock_guard lock(m_Mutex);
            if (hookDone)
                m_Hook = nullptr;
            ++m_nNotes;
            m_Changed.notify_all();
        });
        m_Thread->SetAutoPollPort(autoPoll);
        m_Thread->SetSearchIP(false);
        m_Thread->Start();
    }

    /// A reader on the line behind `node`, answering as `model` with serial 4711 and firmware 1.8.0.
    emu::CReaderEmuServer& Serve(const std::string& node, const std::string& model)
    {
        emu::SEmuServerOptions options;
        options.reader.model = model;
        options.reader.serial = kSerial;
        options.reader.version = "1.8.0";
        options.ptyMaster = m_Bed.Master(node);
        m_Emus.push_back(std::make_unique<emu::CReaderEmuServer>(options));
        m_Emus.back()->Start();
        return *m_Emus.back();
    }

    std::vector<SReader> Readers() const
    {
        std::vector<SReader> readers;
        m_Thread->GetReaders(readers);
        return readers;
    }

    std::optional<SReader> Listed(const std::string& node) const
    {
        for (const SReader& r : Readers())
            if (r.Type == PT_COMPORT && r.PortName.raw() == node)
                return r;
        return std::nullopt;
    }

    /// Waits for `done`, looking again at each notification and at least every 20 ms.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock lock(m_Mutex);
            m_Changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

    std::size_t LogCount(const std::string& text) const
    {
        const std::string log = m_Log.Text();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++count;
        return count;
    }

    static std::string UnknownUsb(const std::string& node, const std::string& vendor)
    {
        return "unknown usb (port=\"" + node + "\", vendor=\"" + vendor + "\")";
    }
    static std::string StartPoll(const std::string& node) { return "start poll port " + node + "\n"; }
    static std::string Created(const std::string& node) { return "{!} \"" + node + "\" port creation detected"; }
    static std::string Removed(const std::string& node) { return "{!} \"" + node + "\" port removal detected"; }

    CUdevTestbed m_Bed;
    CLogCapture m_Log{LOG_DEBUG};
    std::vector<std::unique_ptr<emu::CReaderEmuServer>> m_Emus;
    std::unique_ptr<CSearchThread> m_Thread;

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nNotes = 0;
    /// Run on the search thread at each notification until it returns true.
    std::function<bool()> m_Hook;
};
