/*
 * Handles the reader's text protocol, where each message is a line ended by CR. _Ascii_TakeLine
 * cuts lines out of the port's input buffer, and _Ascii_HandleEvent consumes unsolicited "No card"
 * and card-info lines. Ascii_GetLine waits for the first line that is not such an event, and the
 * request methods treat that line as the answer. DoAsciiWork drains events between requests and
 * drives the Temic scan once a second. TemicSeen, NoCardPending and LastTemicTime hold back a "No
 * card" until a second has passed since the last Temic read.
 */
#include "reader/connect/CConnectThread.h"

#include <algorithm>

#include <strings.h>

#include "reader/connect/AsciiText.h"
#include "reader/port/CRdPort.h"
#include "reader/protocol/AsciiCard.h"
#include "reader/protocol/ByteBuffer.h"

namespace {
constexpr unsigned char kCR = '\r';
constexpr long kTemicPeriodMs = 1000;
}

bool CConnectThread::_Ascii_TakeLine(std::string* line)
{
    std::vector<unsigned char>& in = RdPort->InData;
    // Without a CR the line is not complete yet, so the buffer is left untouched for the next
    // receive.
    const int cr = Pos(in, kCR, 0);
    if (cr < 0)
        return false;
    // A line feed left over from the previous line's CR LF is not part of this one.
    const int start = !in.empty() && in[0] == '\n' ? 1 : 0;
    // Example: InData "\nOK\rX" gives cr 3 and start 1, so the line is "OK" and four bytes are
    // removed, leaving "X". std::max keeps the range from running backwards.
    line->assign(in.begin() + start, in.begin() + std::max(start, cr));
    RemoveLeft(in, static_cast<unsigned long>(cr) + 1);
    return true;
}

bool CConnectThread::_Ascii_HandleEvent(const std::string& line, bool* parsed)
{
    // Returns true when the line was an event and has been consumed; parsed then says whether it
    // produced a card state. On false the caller keeps the line as an answer.
    if (strcasecmp(line.c_str(), "No card") == 0) {
        Ascii_ProcessNoCardMsg();
        *parsed = true;
        return true;
    }
    // A card-info line has a bracket but no colon, so a line with both is not taken as an event.
    if (line.find('[') != std::string::npos && line.find(':') == std::string::npos) {
        *parsed = Ascii_ProcessCardInfoMsg(line);
        return true;
    }
    return false;
}

bool CConnectThread::Ascii_ProcessCardInfoMsg(const std::string& line)
{
    CardType type = CT_NONE;
    CardUID uid;
    if (!Ascii_ParseCardInfo(line.c_str(), type, uid))
        return false;
    SetCardInfo(type, uid);
    return true;
}

void CConnectThread::Ascii_ProcessNoCardMsg()
{
    // While a Temic card has been seen, a "No card" is only remembered. DoAsciiWork reports it
    // once a full period has passed since the last Temic read.
    if (TemicSeen) {
        NoCardPending = true;
        return;
    }
    NoCardPending = false;
    SetNoCard();
}

bool CConnectThread::Ascii_GetLine(std::string* line, unsigned int timeoutMs, bool handleEvents)
{
    return _ReceiveUntil(timeoutMs, [&] {
        std::string text;
        while (_Ascii_TakeLine(&text)) {
            bool parsed = false;
            // Empty lines, such as the one a lone CR leaves, are skipped. Lines after the one
            // returned stay in InData for the next call.
            if (text.empty() || (handleEvents && _Ascii_HandleEvent(text, &parsed)))
                continue;
            *line = text;
            return true;
        }
        return false;
    });
}

void CConnectThread::DoAsciiWork()
{
    RdPort->Receive();
    std::string text;
    // Every complete line is consumed here, and lines that are not events are dropped.
    while (_Ascii_TakeLine(&text)) {
        bool parsed = false;
        if (!text.empty())
            _Ascii_HandleEvent(text, &parsed);
    }
    if (TemicCapable && _GetReadSettings().tmcEnabled) {
        if (Clock::now() - LastScanTime >= std::chrono::milliseconds(kTemicPeriodMs))
            T57_ScanTemic();
        // Shortens the poll so the thread wakes when the next scan is due; for example, 400 ms
        // after the last scan it waits at most 600 ms.
        _LowerPollTimeout(kTemicPeriodMs - _ElapsedMs(LastScanTime));
    }
    if (TemicSeen) {
        const long sinceTemic = _ElapsedMs(LastTemicTime);
        if (sinceTemic >= kTemicPeriodMs) {
            if (NoCardPending) {
                NoCardPending = false;
                SetNoCard();
            }
        } else {
            _LowerPollTimeout(kTemicPeriodMs - sinceTemic);
        }
    }
}

bool CConnectThread::Ascii_ScanCard(bool lostFirst)
{
    if (lostFirst)
        SetNoCard();
    const int attempts = RequestAttempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = RequestTimeout;
        SendPort("r\r", 2, timeout);
        std::string line;
        // Events are not consumed while waiting here, so the reply line itself can be parsed as
        // card info or "No card". A line that is neither fails the scan without a retry.
        if (Ascii_GetLine(&line, timeout, false)) {
            bool parsed = false;
            return _Ascii_HandleEvent(line, &parsed) && parsed;
        }
        LastError = MY_NO_RESPONSE;
        RdPort->Clear();
    }
    return false;
}

void CConnectThread::_Ascii_Configure(const char* command, const char* text, bool hold)
{
    // Example: hold true, command "FMT" and text "X" send "hFMTX\r".
    std::string request = hold ? "h" : "t";
    request += command;
    request += text;
    request += '\r';
    const int attempts = RequestAttempts;
    std::string line;
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
        const unsigned int timeout = RequestTimeout;
        SendPort(request.data(), request.size(), timeout);
        answered = Ascii_GetLine(&line, timeout, true);
    }
    if (!answered)
        ThrowMyException(MY_NO_RESPONSE);
    // Only the first non-event line is checked, and it must contain "ok" after AsciiLower.
    if (AsciiLower(line).find("ok") == std::string::npos)
        ThrowMyException(MY_DEVICE_ERROR);
}

void CConnectThread::Ascii_SetFmt(const char* text, bool hold)
{
    _Ascii_Configure("FMT", text, hold);
}

void CConnectThread::Ascii_SetArg(const char* text, bool hold)
{
    _Ascii_Configure("ARG", text, hold);
}

void CConnectThread::Ascii_SetNOC(const char* text, bool hold)
{
    _Ascii_Configure("NOC", text, hold);
}

void CConnectThread::SetQ7bFormat(const char* fmt, const char* arg, const char* noc, bool hold)
{
    // Null arguments are skipped, and a throw from one setting stops the later ones.
    if (fmt)
        Ascii_SetFmt(fmt, hold);
    if (arg)
        Ascii_SetArg(arg, hold);
    if (noc)
        Ascii_SetNOC(noc, hold);
}
