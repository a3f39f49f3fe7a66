/*
 * Plain value record of one reader: RM_NONE, serial -1 and version 0 mean unknown. Identity and
 * SetIdentity move the four identity fields as one SReaderIdentity, so they are compared and
 * replaced together.
 */
#pragma once

#include <chrono>
#include <cstdint>

#include <glibmm/ustring.h>

#include "core/CardTypes.h"
#include "core/MyStatus.h"
#include "reader/protocol/RdInfo.h"

/// One discovered reader, copied by value from the search thread's list.
struct SReader {
    PortType Type = PT_UNKNOWN;
    Glib::ustring PortName;
    Glib::ustring Client;
    ReaderModel Model = RM_NONE;
    int32_t SerialNumber = -1;
    uint32_t Version = 0;
    int64_t BuildTime = 0;
    MyStatus Status = MY_OK;
    // ProcessIdentTimer measures repollDelay from this.
    std::chrono::steady_clock::time_point StatusTime{};
    bool Stale = false;

    SReaderIdentity Identity() const { return {Model, SerialNumber, Version, BuildTime}; }
    void SetIdentity(const SReaderIdentity& identity)
    {
        Model = identity.model;
        SerialNumber = identity.serial;
        Version = identity.version;
        BuildTime = identity.buildTime;
    }
};
