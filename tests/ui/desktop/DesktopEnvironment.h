#pragma once

#include <string>

#include <gtest/gtest.h>

#include "CDesktopSession.h"

/// The desktop every test of this program runs on, named by KEYSLATE_TEST_DESKTOP ("mutter",
/// "mutter-no-x11", "sway"): started before GTK, which connects once per process, and stopped
/// after GTK has let go of it.
class CDesktopEnvironment : public testing::Environment {
public:
    /// Null when the desktop is not running; then `Why()` says why and `Missing()` whether this
    /// machine lacks it.
    static CDesktopSession* Desktop();
    static const std::string& Why();
    static bool Missing();
    static CDesktopSession::EKind Kind();

    void SetUp() override;
    void TearDown() override;
};
