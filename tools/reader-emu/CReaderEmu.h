#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CEmuApdu.h"
#include "CEmuFaults.h"
#include "CEmuMifare.h"
#include "EmuCard.h"
#include "EmuFrame.h"
#include "EmuModel.h"
#include "SEmuRequest.h"

namespace emu {

struct SEmuConfig {
    std::string model;                     ///< the model's name in kRdModelNames
    int serial = 1;
    std::string version = "1.0.0";
    std::string build = "Nov 16 2010 12:00:00"; ///< "Mon DD YYYY HH:MM:SS"
    unsigned baud = 0;                     ///< line rate at start; 0 = the model's power-up rate
};

/// The reader itself, without any transport: bytes in, timed byte chunks out, commands from
/// the operator. Not thread-safe; CReaderEmuServer serialises every call.
class CReaderEmu {
public:
    using Clock = std::chrono::steady_clock;
    /// A Mifare reader left in binary mode falls back to text mode after this long without a frame,
    /// which is why the program sends a keep-alive.
    static constexpr std::chrono::milliseconds kBinaryIdleTimeout{30000};
    /// A frame whose bytes stop coming for this long is dropped, so that a broken one cannot
    /// swallow the requests after it.
    static constexpr std::chrono::milliseconds kFrameGap{100};
    /// Gap between the two writes of an answer split by the "split" fault.
    static constexpr std::chrono::milliseconds kSplitGap{30};

    /// Throws std::invalid_argument on an unknown model or a malformed build date.
    explicit CReaderEmu(const SEmuConfig& config);

    /// Bytes the program sent at `lineBaud` (0 when the transport cannot tell the rate).
    void Input(const uint8_t* data, std::size_t len, unsigned lineBaud, Clock::time_point now);
    /// A remark of the transport for the log ("program connected", ...).
    void Note(const std::string& text) { _Note(text); }
    /// The program asked the converter for a line rate (RFC 2217).
    void NoteTelnetBaud(unsigned baud);
    /// Runs timers that are due.
    void Tick(Clock::time_point now);
    /// The next chunk due for writing; false when none is due.
    bool TakeOutput(Clock::time_point now, std::vector<uint8_t>& chunk);
    /// When the next chunk or timer is due.
    std::optional<Clock::time_point> NextDue() const;
    /// Forgets what was not yet written (the connection went away).
    void DiscardOutput() { m_Out.clear(); }
    /// Power lost and back, as when a USB reader is unplugged: text mode at the power-up rate.
    void PowerCycle();
    /// For a card behind a PC/SC reader: 0 while the reader has no card it sees, otherwise a
    /// number that changes with every card placed. Its link to vpcd follows this.
    unsigned CardInField() const;
    /// For a card behind a PC/SC reader: its link to vpcd went away, with the half message and
    /// the answers not yet written; the card lost power.
    void ResetLink();

    /// Runs one operator command; returns "ok ..." or "error: ...".
    std::string Execute(const std::string& line, Clock::time_point now);
    bool TakeHangup();
    bool QuitRequested() const { return m_Quit; }

    const std::vector<SEmuRequest>& Requests() const { return m_Requests; }
    /// Called for every log entry as it is made.
    void SetRequestSink(std::function<void(const SEmuRequest&)> sink) { m_Sink = std::move(sink); }

    const SEmuModel& Model() const { return m_Model; }
    unsigned LineRate() const { return m_Rate; }
    bool BinaryMode() const { return m_Binary; }

private:
    void _Log(SEmuRequest entry);
    void _Note(const std::string& text);
    void _Send(std::vector<uint8_t> bytes, Clock::time_point now);
    void _SendText(const std::string& text, Clock::time_point now);
    void _TextByte(uint8_t b, Clock::time_point now);
    void _TextLine(const std::string& line, Clock::time_point now);
    void _MifBytes(Clock::time_point now);
    void _MifRequest(const SMifRequest& req, Clock::time_point now);
    void _Kp24Byte(uint8_t b, Clock::time_point now);
    void _VpcdBytes(const uint8_t* data, std::size_t len, Clock::time_point now);
    void _VpcdMessage(const std::vector<uint8_t>& message, Clock::time_point now);
    void _Apdu(const std::vector<uint8_t>& apdu, Clock::time_point now);
    void _Queue(std::vector<uint8_t> bytes, Clock::time_point due);
    void _Info(Clock::time_point now);
    bool _TextMode() const;
    bool _ReadsCard(const SEmuCard& card) const;
    std::string _CardLineText();
    std::string _NoCardText() const;
    void _PlaceCard(const SEmuCard& card, Clock::time_point now);
    void _RemoveCard(Clock::time_point now);
    std::string _Status() const;
    std::string _Command(const std::vector<std::string>& words, Clock::time_point now);

    const SEmuModel& m_Model;
    SEmuConfig m_Config;
    unsigned m_PowerOnRate;
    unsigned m_Rate;
    bool m_SpeedCheck = true;
    bool m_Binary = false;
    Clock::time_point m_LastFrame;

    std::optional<SEmuCard> m_Card;
    unsigned m_CardSerial = 0;
    CEmuMifare m_Mifare;
    CEmuApdu m_Apdu;
    CEmuFaults m_Faults;

    std::string m_Line;
    std::vector<uint8_t> m_Bin;
    Clock::time_point m_BinTime;
    std::string m_Fmt, m_Arg, m_Noc;

    struct SOut {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    std::deque<SOut> m_Out;
    bool m_Hangup = false;
    bool m_Quit = false;

    std::vector<SEmuRequest> m_Requests;
    std::function<void(const SEmuRequest&)> m_Sink;
};

} // namespace emu
