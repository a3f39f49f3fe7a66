#pragma once

#include <gtest/gtest.h>

#include "CFakeClockSendKey.h"
#include "CUinputMock.h"

/// An opened keyboard with every pause at zero and an empty log, for tests where only the events count.
class QuietKeyboardTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_mock.AddDevice());
        m_kbd.SetInitDelay(0);
        m_kbd.SetPressDelay(0);
        m_kbd.SetReleaseDelay(0);
        ASSERT_TRUE(m_kbd.Open());
        m_mock.ClearLog();
    }

    CUinputMock m_mock;
    CFakeClockSendKey m_kbd{m_mock};
};
