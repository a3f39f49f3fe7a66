/*
 * Drives readers that talk in text lines: received bytes are gathered into Lines, and each
 * complete line is either a card event for the sink or an answer to a request. Requests (card
 * scan, FMT/ARG/NOC configuration, Temic reads) send a command and wait through Ascii_GetLine,
 * which can pass card events arriving meanwhile to the sink. DoWork drains the lines that came
 * unasked, runs the Temic scan once a second where the reader does it, and releases a held "No
 * card" once Temic reads have been quiet for a second. Prepare sets the model-dependent state
 * first and asks for the present card.
 */
#include "reader/connect/CAsciiSession.h"

#include <algorithm>

#include <strings.h>

#include "core/CDebugLog.h"
#include "reader/connect/AsciiText.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"
#include "reader/protocol/AsciiCard.h"

namespace {
// Both the Temic scan interval and the quiet time after a Temic read before a held "No card" goes
// out.
constexpr long kTemicPeriodMs = 1000;

// The reader's card-line layout for a Q-7 Base: an 8-byte Dallas-style number the parser reads back.
constexpr const char* kQ7bFormat = "DALLAS[%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X] 000,00000\\r\\n";
// One argument per %.2X field of the format, in the order the fields print them.
constexpr const char* kQ7bArgs = "b7 b6 b5 b4 b3 b2 b1 b0";
// The doubled backslashes send the two characters backslash and r, not a carriage return; the same
// holds in the format.
constexpr const char* kQ7bNoCard = "No card\\r\\n";
}

void CAsciiSession::Prepare(ReaderModel model, unsigned int)
{
    m_Link.Port().BinaryLog = false;
    Lines.Clear();
    TemicCapable = model == RM_Q7_RD_ALL || model == RM_Q7_EHR;
    // hold is false, so each configuration command goes out with the 't' prefix instead of 'h'.
    if (model == RM_Q7_BASE)
        SetQ7bFormat(kQ7bFormat, kQ7bArgs, kQ7bNoCard, false);
    // One scan at start tells the sink whether a card already lies on the reader; no answer only
    // leaves LastError set.
    Ascii_ScanCard(false);
}

bool CAsciiSession::_Ascii_TakeLine(std::string* line)
{
    CRdPort& port = m_Link.Port();
    // Everything the port has received moves into Lines first; a line over CAsciiLines::kMaxLine
    // is dropped, and the warning reports how many were dropped.
    if (const std::size_t dropped = Lines.Take(port.InData); dropped > 0 && g_Debug.IsLoggable(LOG_WARNING))
        g_Debug.LogMsgFmt(LOG_WARNING, port.Name.c_str(), "Line longer than %zu bytes dropped (%zu)",
                          CAsciiLines::kMaxLine, dropped);
    return Lines.NextLine(line);
}

void CAsciiSession::_Ascii_Clear()
{
    m_Link.Port().Clear();
    Lines.Clear();
}

bool CAsciiSession::_Ascii_HandleEvent(const std::string& line, bool* parsed)
{
    if (strcasecmp(line.c_str(), "No card") == 0) {
        Ascii_ProcessNoCardMsg();
        *parsed = true;
        return true;
    }
    // A bracket marks a card line, but a colon marks some other answer even with a bracket in it.
    // Such lines count as events whether or not they parse, and parsed tells the two apart.
    if (line.find('[') != std::string::npos && line.find(':') == std::string::npos) {
        *parsed = Ascii_ProcessCardInfoMsg(line);
        return true;
    }
    return false;
}

bool CAsciiSession::Ascii_ProcessCardInfoMsg(const std::string& line)
{
    CardType type = CT_NONE;
    CardUID uid;
    const EAsciiCard result = Ascii_ParseCardInfo(line.c_str(), type, uid);
    // NotACard returns false, so the caller's parsed flag stays false.
    if (result == EAsciiCard::NotACard)
        return false;
    if (result == EAsciiCard::BadNumber) {
        // The card is reported, so that the operator sees it was refused, but with no number to transfer.
        std::string shown;
        g_Debug.LogMsgFmt(LOG_WARNING, m_Link.Port().Name.c_str(), "Card line with a number the card cannot carry: %s",
                          CDebugLog::EncodeLogText(reinterpret_cast<const uint8_t*>(line.data()), line.size(), shown));
        CardInfo info;
        info.type = type;
        info.dataStatus = MY_BAD_CARD_NUMBER;
        m_Sink.SetCardInfo(info);
        NoCardPending = false;
        return true;
    }
    m_Sink.SetCardInfo(type, uid);
    // A card line with no number does not cancel a held "No card".
    if (uid.length != 0)
        NoCardPending = false;
    return true;
}

void CAsciiSession::Ascii_ProcessNoCardMsg()
{
    // After a Temic read the reader's "No card" is held; DoWork sends it once a second has passed
    // since the last Temic read, and a card line with a number cancels it first.
    if (TemicSeen) {
        NoCardPending = true;
        return;
    }
    NoCardPending = false;
    m_Sink.SetNoCard();
}

bool CAsciiSession::Ascii_GetLine(std::string* line, unsigned int timeoutMs, bool handleEvents)
{
    // Each call of the predicate drains Lines up to the first line worth returning; lines after it
    // stay queued for the next call.
    return m_Link.ReceiveUntil(timeoutMs, [&] {
        std::string text;
        while (_Ascii_TakeLine(&text)) {
            bool parsed = false;
            // Empty lines are skipped; with handleEvents, card and "No card" lines go to the sink
            // and the wait goes on.
            if (text.empty() || (handleEvents && _Ascii_HandleEvent(text, &parsed)))
                continue;
            *line = text;
            return true;
        }
        return false;
    });
}

void CAsciiSession::DoWork()
{
    m_Link.Port().Receive();
    std::string text;
    // Lines that are not events arrive with no request waiting for them and are dropped.
    while (_Ascii_TakeLine(&text)) {
        bool parsed = false;
        if (!text.empty())
            _Ascii_HandleEvent(text, &parsed);
    }
    if (TemicCapable && m_Sink.ReadSettings().tmcEnabled) {
        // Scans when at least a second has passed; either way the poll timeout is cut so DoWork
        // runs again when the next second is due, 700 ms after a scan that began 300 ms ago.
        if (Clock::now() - LastScanTime >= std::chrono::milliseconds(kTemicPeriodMs))
            T57_ScanTemic();
        m_Link.LowerPollTimeout(kTemicPeriodMs - CReaderLink::ElapsedMs(LastScanTime));
    }
    if (TemicSeen) {
        const long sinceTemic = CReaderLink::ElapsedMs(LastTemicTime);
        // A held "No card" goes out only after a second without Temic reads; before that the poll
        // timeout is cut to the rest, 600 ms when the last read was 400 ms ago.
        if (sinceTemic >= kTemicPeriodMs) {
            if (NoCardPending) {
                NoCardPending = false;
                m_Sink.SetNoCard();
            }
        } else {
            m_Link.LowerPollTimeout(kTemicPeriodMs - sinceTemic);
        }
    }
}

bool CAsciiSession::Ascii_ScanCard(bool lostFirst)
{
    if (lostFirst)
        m_Sink.SetNoCard();
    const int attempts = m_Link.RequestAttempts();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = m_Link.RequestTimeout();
        // The request is sent anew on each attempt, with the timeout read again each time.
        m_Link.SendPort("r\r", 2, timeout);
        std::string line;
        // handleEvents is false, so the answer itself comes back here and is handled below; the
        // scan succeeds only for "No card" or a card line that parses.
        if (Ascii_GetLine(&line, timeout, false)) {
            bool parsed = false;
            return _Ascii_HandleEvent(line, &parsed) && parsed;
        }
        m_Link.LastError = MY_NO_RESPONSE;
        // A missed answer empties the port and the queued lines before the next attempt.
        _Ascii_Clear();
    }
    return false;
}

void CAsciiSession::_Ascii_Configure(const char* command, const char* text, bool hold)
{
    // The prefix is 'h' for hold and 't' otherwise: "tFMT", then the text and a carriage return,
    // for instance.
    std::string request = hold ? "h" : "t";
    request += command;
    request += text;
    request += '\r';
    const int attempts = m_Link.RequestAttempts();
    std::string line;
    bool answered = false;
    for (int attempt = 0; attempt < attempts && !answered; ++attempt) {
        const unsigned int timeout = m_Link.RequestTimeout();
        m_Link.SendPort(request.data(), request.size(), timeout);
        // Card lines arriving during the wait are handled as events, so only another line counts
        // as the answer; unlike the scan, nothing is cleared between attempts.
        answered = Ascii_GetLine(&line, timeout, true);
    }
    if (!answered)
        ThrowMyException(MY_NO_RESPONSE);
    // Any answer holding "ok" in any case is accepted; another answer throws MY_DEVICE_ERROR, and
    // no answer after every attempt throws MY_NO_RESPONSE.
    if (AsciiLower(line).find("ok") == std::string::npos)
        ThrowMyException(MY_DEVICE_ERROR);
}

void CAsciiSession::Ascii_SetFmt(const char* text, bool hold)
{
    _Ascii_Configure("FMT", text, hold);
}

void CAsciiSession::Ascii_SetArg(const char* text, bool hold)
{
    _Ascii_Configure("ARG", text, hold);
}

void CAsciiSession::Ascii_SetNOC(const char* text, bool hold)
{
    _Ascii_Configure("NOC", text, hold);
}

void CAsciiSession::SetQ7bFormat(const char* fmt, const char* arg, const char* noc, bool hold)
{
    // A null pointer skips that command; the order is FMT, ARG, NOC, and the first failure throws,
    // leaving the later ones unsent.
    if (fmt)
        Ascii_SetFmt(fmt, hold);
    if (arg)
        Ascii_SetArg(arg, hold);
    if (noc)
        Ascii_SetNOC(noc, hold);
}
