#pragma once

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "CPcscDaemon.h"
#include "ConnectFixture.h"
#include "reader/pcsc/CCcidConnection.h"

/// A private pcscd with vpcd readers, the reader emulator playing the card behind the first one,
/// and the connection thread reading it.
class CcidTest : public ConnectFixture {
protected:
    using Bytes = std::vector<uint8_t>;
    static constexpr const char* kReader = "Varnholt Test 00 00";

    void SetUp() override
    {
        // pcsc-lite's client reads the daemon's socket path once, at the process's first context.
        CPcscDaemon::ClientSetup();
        ConnectFixture::SetUp();
        std::string why;
        const CPcscDaemon::Outcome outcome = m_Daemon.Start(why);
        if (outcome == CPcscDaemon::Unavailable)
            GTEST_SKIP() << why;
        ASSERT_EQ(CPcscDaemon::Started, outcome) << why;
        m_Thread->SetCcidMonitor(&m_Monitor);
    }

    void TearDown() override
    {
        ConnectFixture::TearDown();
    }

    /// The card of vpcd's slot 0 for `kReader`, played by the emulator.
    void StartCard()
    {
        emu::SEmuServerOptions options;
        options.reader.model = "Q-7 MF CCID";
        options.vpcd = "127.0.0.1:" + std::to_string(CPcscDaemon::VpcdPort(0, 0));
        m_Emu = std::make_unique<emu::CReaderEmuServer>(options);
        // vpcd listens only inside the daemon's network namespace; the emulator's own thread, which
        // makes the card's connection, inherits the namespace of the thread that starts it.
        bool started = false;
        std::thread([&] {
            const CFileHandle ns(::open(m_Daemon.NetNamespacePath().c_str(), O_RDONLY | O_CLOEXEC));
            if (ns.get() >= 0 && ::setns(ns.get(), CLONE_NEWNET) == 0) {
                m_Emu->Start();
                started = true;
            }
        }).join();
        ASSERT_TRUE(started) << "cannot enter the daemon's network namespace";
    }

    void ConnectCcid()
    {
        m_Thread->SetConnectOptions(false, 1000, 2);
        m_Thread->SetCardReadSettings(m_Read);
        m_Thread->SetPortName(PT_CCID, kReader, RM_Q7_MF_CCID);
        m_Thread->SetEnabled(true);
        m_Thread->SetPortExist(true);
        m_Thread->Start();
    }

    /// The APDUs the card received, in order.
    std::vector<Bytes> Apdus() const
    {
        std::vector<Bytes> found;
        for (const emu::SEmuRequest& r : m_Emu->Requests())
            if (r.kind == emu::SEmuRequest::Kind::Apdu)
                found.push_back(r.data);
        return found;
    }

    bool SentApdu(const Bytes& apdu) const
    {
        const std::vector<Bytes> all = Apdus();
        return std::find(all.begin(), all.end(), apdu) != all.end();
    }

    CPcscDaemon m_Daemon{{"Varnholt Test"}};
    // After the daemon: it lets go of the daemon first.
    CCcidConnection m_Monitor;
};
