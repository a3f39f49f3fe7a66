#pragma once

#include "core/CardTypes.h"

/// The settings that say which number to read from card memory. The connection thread works
/// on a copy taken by CAppSettings::GetCardReadSettings, so one card is read with one
/// consistent set of values even while the settings dialog changes them.
struct SCardReadSettings {
    bool mfcEnabled = false;
    int mfcSector = 0;
    int mfcBlock = 1;
    bool mfcKeyB = false;
    bool mfcByMask = false;
    long mfcKey = 0x5A17C3E9B240;
    unsigned int mfcMask = 0xFFFFFFFF;

    bool mfpEnabled = false;
    int mfpSector = 0;
    int mfpBlock = 1;
    bool mfpKeyB = false;
    bool mfpByMask = false;
    // Sixteen 0xFF bytes: the key such cards leave the factory with.
    MfPlusKey mfpKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    unsigned int mfpMask = 0xFFFFFFFF;
    bool mfpOpenText = true;

    bool mfulEnabled = false;
    int mfulPage = 4;
    int mfulCount = 1;

    bool tmcEnabled = false;
    bool tmcData = false;
    int tmcBlock = 1;
    int tmcCount = 1;
    bool tmcByPassword = false;
    unsigned int tmcPassword = 0;

    bool operator==(const SCardReadSettings&) const = default;
};
