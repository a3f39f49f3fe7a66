#pragma once

#include <chrono>

/// Every delay of reader discovery in one place: the program uses these values; tests shorten them.
struct SSearchTiming {
    using ms = std::chrono::milliseconds;

    /// How long an identified port may take to answer the info request.
    ms identTimeout{3000};
    /// Identification attempts per port.
    int identAttempts = 2;
    /// A port closed after a failed attempt is opened again no sooner than this.
    ms reopenDelay{1000};
    /// How long a TCP connect to a converter line may take.
    ms connectWait{30000};
    /// Busy or lost readers are identified again this long after the failure.
    ms repollDelay{60000};
    /// How long the answers to one converter broadcast are collected.
    ms udpAnswerWindow{1500};
    /// The pause between the end of one converter scan and the start of the next.
    ms udpScanPause{5000};
};
