/*
 * Turns a snapshot of the window's reader state into one status line with a level and an optional
 * hint. DescribeReaderStatus tests in a fixed order (disabled, no port, connected, connecting) and
 * hands every other connection state to _Disconnected. That function sorts the last error into an
 * open failure with a cause-specific hint, an unsupported model, a retry on its way, or a reader
 * that answers wrongly. ReaderFailureReason words a cause from the saved errno when there is one.
 */
#include "reader/connect/ReaderStatus.h"

#include <glib.h>

#include "core/i18n.h"

namespace {

// Errors that arise while opening the port itself, as opposed to talking to the reader behind it.
bool _IsOpenFailure(MyStatus status)
{
    switch (status) {
    case MY_PORT_ERROR:
    case MY_PORT_ACCESS_DENIED:
    case MY_PORT_BUSY:
    case MY_PORT_NOT_EXISTS:
    case MY_PORT_OPEN_ERROR:
        return true;
    default:
        return false;
    }
}

Glib::ustring _Reason(const SReaderStatusInput& input)
{
    return ReaderFailureReason(input.lastError, input.systemError);
}

Glib::ustring _OpenHint(const SReaderStatusInput& input)
{
    switch (input.lastError) {
    case MY_PORT_ACCESS_DENIED:
        // A group or a udev rule opens a device file; a refused network or PC/SC port has
        // other causes.
        if (input.portType != PT_COMPORT)
            return _("KeySlate tries again every few seconds.");
        if (!input.portGroup.empty())
            return Glib::ustring::sprintf(
                _("Add your user to the group \"%s\" (sudo usermod -aG %s $USER), then log out and in again."),
                input.portGroup, input.portGroup);
        return _("Install KeySlate's udev rule for readers (70-keyslate-readers.rules), then plug the reader "
                 "in again.");
    case MY_PORT_BUSY:
        return _("Another program holds the port: close it, or choose another port.");
    case MY_PORT_NOT_EXISTS:
        return _("Check that the reader is plugged in and that the port name is right.");
    default:
        return _("KeySlate tries again every few seconds.");
    }
}

SReaderStatus _Disconnected(const SReaderStatusInput& input)
{
    // These port types fail whatever the last error says, so they are caught before any error
    // test.
    if (input.portType == PT_CLIENT || input.portType == PT_PROXY)
        return {EStatusLevel::Error, Glib::ustring::sprintf(_("Cannot open %s: %s"), input.portName,
                                                            _("KeySlate cannot open this port type")),
                _("Set the converter's line to server mode and choose \"Server\".")};
    // An absent port outranks any error left over from when it was there.
    if (!input.portPresent)
        return {EStatusLevel::Error,
                Glib::ustring::sprintf(_("Cannot open %s: %s"), input.portName, get_my_error_text(MY_PORT_NOT_EXISTS)),
                _("Check that the reader is plugged in and that the port name is right.")};
    // A lost connection that carries an errno was refused or timed out while connecting, so it
    // reads as an open failure: MY_CONNECTION_LOST with ETIMEDOUT gives "Cannot open" with the
    // system's text. Without an errno it only dropped, and counts as reconnecting.
    const bool refused = input.lastError == MY_CONNECTION_LOST && input.systemError != 0;
    if (_IsOpenFailure(input.lastError) || refused)
        return {EStatusLevel::Error, Glib::ustring::sprintf(_("Cannot open %s: %s"), input.portName, _Reason(input)),
                _OpenHint(input)};
    switch (input.lastError) {
    case MY_MODEL_NOT_SUPPORTED:
        return {EStatusLevel::Error, Glib::ustring::sprintf(_("Cannot use the reader on %s: %s"), input.portName,
                                                            _Reason(input)),
                _("Choose the port of a reader that KeySlate supports.")};
    case MY_OK:
    case MY_CANCELLED:
    case MY_CONNECTION_LOST:
        // Opened before, or not tried yet: the next attempt is on its way.
        return {EStatusLevel::Busy, Glib::ustring::sprintf(_("Connecting to %s…"), input.portName), {}};
    // Anything else arose after the port opened, while talking to the reader.
    default:
        return {EStatusLevel::Error, _("Reader not answering correctly"),
                Glib::ustring::sprintf(_("%s: %s. Check the reader's cable and power; KeySlate tries again every "
                                         "few seconds."),
                                       input.portName, _Reason(input))};
    }
}

} // namespace

Glib::ustring ReaderFailureReason(MyStatus status, int systemError)
{
    // The system's own words name the cause ("No such file or directory") where ours would only
    // say that opening failed.
    if (systemError != 0)
        return g_strerror(systemError);
    // Without an errno, our own text for the status.
    return get_my_error_text(status);
}

SReaderStatus DescribeReaderStatus(const SReaderStatusInput& input)
{
    // Disabled outranks every other state, including a connected reader.
    if (!input.enabled)
        return {EStatusLevel::Off, _("Disabled"), _("Switch on \"Enabled\" to transfer cards.")};
    if (input.portName.empty()) {
        if (input.searching)
            return {EStatusLevel::Busy, _("Searching for readers…"), {}};
        return {EStatusLevel::Warning, _("No reader found"),
                _("Connect a reader by USB and check its cable, or choose a converter's line with \"Custom...\".")};
    }
    switch (input.connection) {
    case CS_CONNECTED:
        // Connected but not decoding: the error text is ours, without the system's.
        if (!input.answering)
            return {EStatusLevel::Warning, _("Reader not answering correctly"),
                    Glib::ustring::sprintf(_("%s: %s. Check the reader's cable and power."), input.portName,
                                           get_my_error_text(input.lastError))};
        // A smart-card reader of another maker says nothing of itself.
        if (input.readerText.empty())
            return {EStatusLevel::Ready, Glib::ustring::sprintf(_("Ready: reader on %s"), input.portName), {}};
        return {EStatusLevel::Ready, Glib::ustring::sprintf(_("Ready: %s on %s"), input.readerText, input.portName),
                {}};
    case CS_CONNECTING:
        return {EStatusLevel::Busy, Glib::ustring::sprintf(_("Connecting to %s…"), input.portName), {}};
    default:
        return _Disconnected(input);
    }
}
