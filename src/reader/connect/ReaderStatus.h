#pragma once

#include <glibmm/ustring.h>

#include "core/CardTypes.h"
#include "core/MyStatus.h"
#include "reader/connect/ConnectTypes.h"

/// How the status line looks: a glance tells off, on the way, ready and failing apart.
enum class EStatusLevel {
    Off,
    Busy,
    Ready,
    Warning,
    Error,
};

/// What the window knows of transfers and its reader at one moment.
struct SReaderStatusInput {
    bool enabled = false;
    /// Discovery is still looking at the system's ports.
    bool searching = false;
    /// The port chosen by hand, or else the one discovery found; empty: none.
    PortType portType = PT_UNKNOWN;
    Glib::ustring portName;
    /// False when the port, chosen by hand, is not among the ports the system offers now (a
    /// reader unplugged): the connection does not try it until it is back.
    bool portPresent = true;
    ConnectionStatus connection = CS_DISCONNECTED;
    /// False once a connected reader's answers stopped decoding.
    bool answering = true;
    /// Model, serial number and firmware of the connected reader.
    Glib::ustring readerText;
    MyStatus lastError = MY_OK;
    int systemError = 0;
    /// The group that owns the port's device file, for a refused open.
    Glib::ustring portGroup;
};

/// One line of state and, when there is something to do about it, what.
struct SReaderStatus {
    EStatusLevel level = EStatusLevel::Off;
    Glib::ustring text;
    Glib::ustring hint;

    bool operator==(const SReaderStatus&) const = default;
};

/// Why a port failed, in the system's words when the system refused it, else in ours.
Glib::ustring ReaderFailureReason(MyStatus status, int systemError);

/// The status line for `input`, in the operator's language.
SReaderStatus DescribeReaderStatus(const SReaderStatusInput& input);
