/*
 * Table-driven checks of two static CSearchThread helpers: IsVarnholtVendor against udev vendor
 * strings and GetReaderModelByName against product strings. Each row runs under SCOPED_TRACE, and
 * EXPECT_EQ does not stop the loop, so one run reports every failing string by name.
 */
#include <string>

#include <gtest/gtest.h>

#include "reader/search/CSearchThread.h"

namespace {

struct SVendorCase {
    const char* vendor;
    bool maker;
};

// Whole strings, case and blanks included: udev gives the USB descriptor's text as it is.
const SVendorCase kVendors[] = {
    {"Vrnhlt", true},
    {"VH", true},
    {"Varnholt", true},
    {"FTDI", true},
    {"", false},
    {"vh", false},
    {"Vh", false},
    {"ftdi", false},
    {"VH ", false},
    {" VH", false},
    {"VHX", false},
    {"Varnholt GmbH", false},
    {"Prolific_Technology_Inc.", false},
    {"1a86", false},
};

TEST(ComPortNames, VendorOfTheMakersAdapters)
{
    for (const SVendorCase& c : kVendors) {
        SCOPED_TRACE(std::string("vendor \"") + c.vendor + "\"");
        // Only the four exact spellings pass; case changes, padding blanks or a suffix all fail.
        EXPECT_EQ(CSearchThread::IsVarnholtVendor(c.vendor), c.maker);
    }
}

struct SProductCase {
    const char* product;
    ReaderModel model;
};

// Only the exact decoded names map to a model: lowercase, a trailing blank, underscores, a missing
// or extra word all give RM_NONE.
const SProductCase kProducts[] = {
    {"USB Varnholt RFID Adapter", RM_Q7_RD_ALL},
    {"USB VH Mifare Adapter", RM_Q7_USB_MF},
    {"USB Varnholt Adapter Q-7 EHR", RM_Q7_EHR},
    {"USB VH KP-24 Adapter", RM_KP2400},
    {"", RM_NONE},
    {"FT232R USB UART", RM_NONE},
    // Still encoded: only the decoded text names a model.
    {"USB\\x20VH\\x20Mifare\\x20Adapter", RM_NONE},
    {"usb vh mifare adapter", RM_NONE},
    {"USB VH Mifare Adapter ", RM_NONE},
    {"USB VH Mifare", RM_NONE},
    {"USB VH KP-24 Adapter II", RM_NONE},
    {"USB_VH_KP-24_Adapter", RM_NONE},
};

TEST(ComPortNames, ModelGuessedFromTheProductString)
{
    for (const SProductCase& c : kProducts) {
        SCOPED_TRACE(std::string("product \"") + c.product + "\"");
        EXPECT_EQ(CSearchThread::GetReaderModelByName(c.product), c.model);
    }
}

} // namespace
