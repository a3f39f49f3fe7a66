/*
 * Emulates a reader that speaks its model's protocol: text lines, Mifare frames (entered from text
 * mode), Kp24 frames, or vpcd messages carrying APDUs for a PC/SC card. Transports feed received
 * bytes to Input, which passes them byte by byte to the parser for the current mode. Parsers log
 * each request through _Log and queue answers through _Send, which applies the configured faults
 * and a due time. The caller drains m_Out with TakeOutput when NextDue says something is due, and
 * calls Tick so an idle binary session falls back to text. Placing a card gives it a new serial,
 * which CardInField reports and the vpcd link follows.
 */
#include "CReaderEmu.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "EmuKp24.h"
#include "EmuPcsc.h"
#include "EmuText.h"
#include "EmuVpcd.h"
#include "format/FormatKey.h"

namespace emu {

namespace {

constexpr std::array<unsigned, 6> kSpeeds = {9600, 19200, 38400, 57600, 115200, 230400};
constexpr uint8_t kCmdSetMode = 0x2F;
constexpr uint8_t kKeepSpeed = 0x80;
constexpr uint8_t kOk = 0x55;
constexpr uint8_t kBadRequest = 0x01;
constexpr std::size_t kMaxLine = 512;
constexpr std::size_t kMaxLog = 200000;

const SEmuModel& ModelOrThrow(const std::string& name)
{
    // The PC/SC model is matched by its info name before the table lookup.
    if (name == PcscEmuModel().infoName)
        return PcscEmuModel();
    const SEmuModel* m = FindEmuModel(name);
    if (!m)
        throw std::invalid_argument("unknown reader model \"" + name + "\"");
    return *m;
}

void CheckBuild(const std::string& build)
{
    char month[4];
    int day, year, h, min, s;
    char tail;
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The trailing %c catches text after the seconds: "Nov 16 2010 12:00:00" yields 6 fields,
    // while "Nov 16 2010 12:00:00x" yields 7 and is rejected. %3s keeps the month within its
    // buffer.
    const int fields = std::sscanf(build.c_str(), "%3s %d %4d %d:%d:%d%c", month, &day, &year, &h, &min, &s, &tail);
    // `month` is filled only if at least one field matched. The index must be a multiple of 3:
    // "ovD" is found at 31 and rejected, while "Nov" is at 30. The length check stops "No", found
    // at 30, from passing.
    const std::size_t at = fields >= 1 ? kMonths.find(month) : std::string::npos;
    if (fields != 6 || std::strlen(month) != 3 || at == std::string::npos || at % 3 != 0)
        throw std::invalid_argument("the build date must look like \"Nov 16 2010 12:00:00\"");
}

} // namespace

CReaderEmu::CReaderEmu(const SEmuConfig& config)
    : m_Model(ModelOrThrow(config.model)), m_Config(config),
      m_PowerOnRate(config.baud ? config.baud : m_Model.powerOnBaud), m_Rate(m_PowerOnRate)
{
    CheckBuild(config.build);
    // The version must be non-empty and free of line breaks.
    if (config.version.empty() || config.version.find_first_of("\r\n") != std::string::npos)
        throw std::invalid_argument("the firmware version must be one word, such as 1.8.0");
}

void CReaderEmu::_Log(SEmuRequest entry)
{
    // At kMaxLog entries the older half is erased in one step, so the log holds between 100000 and
    // 200000 entries and the erase cost is spread out.
    if (m_Requests.size() >= kMaxLog)
        m_Requests.erase(m_Requests.begin(), m_Requests.begin() + kMaxLog / 2);
    m_Requests.push_back(std::move(entry));
    if (m_Sink)
        m_Sink(m_Requests.back());
}

void CReaderEmu::_Note(const std::string& text)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Note;
    r.text = text;
    _Log(std::move(r));
}

void CReaderEmu::_Send(std::vector<uint8_t> bytes, Clock::time_point now)
{
    // Silence discards the answer outright; otherwise a drop, a delay, garbage and a split are
    // considered in that order.
    if (m_Faults.Silent())
        return;
    if (m_Faults.TakeDrop()) {
        _Note("fault: answer dropped");
        return;
    }
    Clock::time_point due = now + std::chrono::milliseconds(m_Faults.TakeDelay());
    // Never due before the last queued answer: if an answer delayed to +300 ms waits, one made now
    // for +10 ms is moved to +300 ms.
    if (!m_Out.empty() && m_Out.back().due > due)
        due = m_Out.back().due;
    const std::vector<uint8_t> garbage = m_Faults.TakeGarbage();
    bytes.insert(bytes.end(), garbage.begin(), garbage.end());
    // Only answers longer than one byte are split, as 5 bytes into 2 and 3; the second half
    // follows kSplitGap later.
    if (bytes.size() > 1 && m_Faults.TakeSplit()) {
        const auto half = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2);
        m_Out.push_back({due, std::vector<uint8_t>(bytes.begin(), half)});
        m_Out.push_back({due + kSplitGap, std::vector<uint8_t>(half, bytes.end())});
        return;
    }
    m_Out.push_back({due, std::move(bytes)});
}

void CReaderEmu::_Queue(std::vector<uint8_t> bytes, Clock::time_point due)
{
    // Never ahead of what is already waiting: answers leave in the order they were made.
    if (!m_Out.empty() && m_Out.back().due > due)
        due = m_Out.back().due;
    m_Out.push_back({due, std::move(bytes)});
}

void CReaderEmu::_SendText(const std::string& text, Clock::time_point now)
{
    if (!text.empty())
        _Send(std::vector<uint8_t>(text.begin(), text.end()), now);
}

bool CReaderEmu::TakeOutput(Clock::time_point now, std::vector<uint8_t>& chunk)
{
    // Only the front needs checking, because due times in m_Out never decrease.
    if (m_Out.empty() || m_Out.front().due > now)
        return false;
    chunk = std::move(m_Out.front().bytes);
    m_Out.pop_front();
    return true;
}

std::optional<CReaderEmu::Clock::time_point> CReaderEmu::NextDue() const
{
    std::optional<Clock::time_point> due;
    if (!m_Out.empty())
        due = m_Out.front().due;
    // The binary idle deadline counts as due too, so the loop wakes in time to run Tick.
    if (m_Binary && (!due || m_LastFrame + kBinaryIdleTimeout < *due))
        due = m_LastFrame + kBinaryIdleTimeout;
    return due;
}

void CReaderEmu::Tick(Clock::time_point now)
{
    if (m_Binary && now >= m_LastFrame + kBinaryIdleTimeout) {
        m_Binary = false;
        m_Rate = m_PowerOnRate;
        m_Bin.clear();
        _Note("no frame for " + std::to_string(kBinaryIdleTimeout.count() / 1000) + " s: back to text mode at " +
              std::to_string(m_Rate) + " bit/s");
    }
}

// The card stays on the reader; only line state, queued output and Mifare card state are reset.
void CReaderEmu::PowerCycle()
{
    m_Binary = false;
    m_Rate = m_PowerOnRate;
    m_Line.clear();
    m_Bin.clear();
    m_Out.clear();
    m_Mifare.ResetCardState();
}

bool CReaderEmu::TakeHangup()
{
    // Read-and-clear, so each hang-up is acted on once.
    const bool h = m_Hangup;
    m_Hangup = false;
    return h;
}

void CReaderEmu::NoteTelnetBaud(unsigned baud)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Telnet;
    r.value = baud;
    _Log(std::move(r));
}

void CReaderEmu::Input(const uint8_t* data, std::size_t len, unsigned lineBaud, Clock::time_point now)
{
    if (len == 0)
        return;
    // vpcd messages skip both the rate check and the gap rule.
    if (m_Model.protocol == EmuProtocol::Pcsc) {
        _VpcdBytes(data, len, now);
        return;
    }
    // Bytes sent at another rate reach a real UART as noise; the reader never answers them.
    if (m_SpeedCheck && lineBaud != 0 && lineBaud != m_Rate) {
        _Note("ignored " + std::to_string(len) + " byte(s) sent at " + std::to_string(lineBaud) +
              " bit/s (reader at " + std::to_string(m_Rate) + " bit/s)");
        return;
    }
    // A pause longer than kFrameGap between reads abandons any partial binary or Kp24 frame.
    if (!m_Bin.empty() && now - m_BinTime > kFrameGap) {
        _Note("incomplete frame of " + std::to_string(m_Bin.size()) + " byte(s) dropped");
        m_Bin.clear();
    }
    // Updated on every input, text included.
    m_BinTime = now;
    for (std::size_t i = 0; i < len; ++i) {
        if (m_Model.protocol == EmuProtocol::Kp24)
            _Kp24Byte(data[i], now);
        else if (m_Binary)
            m_Bin.push_back(data[i]);
        else
            _TextByte(data[i], now);
    }
    // Binary bytes are collected first, then all complete frames are handled together.
    if (m_Binary)
        _MifBytes(now);
}

bool CReaderEmu::_TextMode() const
{
    return m_Model.protocol == EmuProtocol::Text || (m_Model.protocol == EmuProtocol::Mifare && !m_Binary);
}

void CReaderEmu::_Info(Clock::time_point now)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Text;
    r.text = "i";
    _Log(std::move(r));
    _SendText(Ascii_InfoAnswer(m_Model, m_Config.serial, m_Config.version, m_Config.build), now);
}

void CReaderEmu::_TextByte(uint8_t b, Clock::time_point now)
{
    // While leftover bytes are replayed after a frame, a nested frame can switch to binary mode;
    // the rest of those bytes then belong to it.
    if (m_Binary) {
        m_Bin.push_back(b);
        return;
    }
    // A Mifare reader takes binary frames in text mode too: that is how it is switched over.
    if (m_Model.protocol == EmuProtocol::Mifare && (!m_Bin.empty() || (m_Line.empty() && b == 0x02))) {
        m_Bin.push_back(b);
        _MifBytes(now);
        return;
    }
    // 'i' at the start of a line is answered at once, without waiting for CR.
    if (m_Line.empty() && b == 'i') {
        _Info(now);
        return;
    }
    // The LF after a CR is ignored, so CRLF ends one line.
    if (m_Line.empty() && b == '\n')
        return;
    if (b == '\r') {
        const std::string line = m_Line;
        m_Line.clear();
        _TextLine(line, now);
        return;
    }
    m_Line += static_cast<char>(b);
    // The first character beyond kMaxLine throws the whole line away and answers a syntax error.
    if (m_Line.size() > kMaxLine) {
        _Note("line longer than " + std::to_string(kMaxLine) + " characters dropped");
        m_Line.clear();
        _SendText("err syntax\r\n", now);
    }
}

void CReaderEmu::_TextLine(const std::string& line, Clock::time_point now)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Text;
    r.text = line;
    _Log(std::move(r));
    // "~" is logged but never answered.
    if (line == "~")
        return;
    if (line == "r") {
        const std::string card = _CardLineText();
        _SendText(card.empty() ? _NoCardText() : card, now);
        return;
    }
    // A line shorter than 4 characters yields the whole line, without throwing.
    const std::string head = line.substr(0, 4);
    if (head == "tFMT" || head == "hFMT" || head == "tARG" || head == "hARG" || head == "tNOC" || head == "hNOC") {
        // The second character picks the field: 'F' is the format, 'A' the argument, anything else
        // the no-card text. 't' and 'h' set the same field. An empty value restores the native
        // card line or "No card".
        std::string& target = head[1] == 'F' ? m_Fmt : head[1] == 'A' ? m_Arg : m_Noc;
        target = line.substr(4);
        _SendText("ok\r\n", now);
        return;
    }
    // Only temic models answer t57 commands.
    if (line.compare(0, 3, "t57") == 0) {
        const SEmuCard* card = m_Card ? &*m_Card : nullptr;
        _SendText((m_Model.temic ? T57_Answer(line, card) : std::string("err unknown command")) + "\r\n", now);
        return;
    }
    _SendText("err unknown command\r\n", now);
}

void CReaderEmu::_MifBytes(Clock::time_point now)
{
    for (;;) {
        SMifRequest req;
        const FrameScan scan = Mif_TakeRequest(m_Bin, req);
        if (scan == FrameScan::NeedMore)
            return;
        if (scan == FrameScan::Bad) {
            // In binary mode scanning goes on with the following bytes.
            _Note("bad Mifare frame skipped");
            if (!m_Binary) {
                // In text mode what follows a broken frame is text again.
                m_Bin.clear();
                return;
            }
            continue;
        }
        _MifRequest(req, now);
        // Back in text mode, either because the frame did not switch or because it switched to
        // text, bytes left after the frame are replayed as text.
        if (!m_Binary) {
            // Still in text mode: whatever followed the frame is text.
            std::vector<uint8_t> rest;
            rest.swap(m_Bin);
            for (uint8_t b : rest)
                _TextByte(b, now);
            return;
        }
    }
}

void CReaderEmu::_MifRequest(const SMifRequest& req, Clock::time_point now)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Mifare;
    r.seq = req.seq;
    r.cmd = req.cmd;
    r.data = req.data;
    _Log(std::move(r));
    // An ignored frame leaves m_LastFrame alone, so the idle timeout keeps running.
    if (m_Faults.TakeIgnore(req.cmd)) {
        _Note("fault: frame ignored");
        return;
    }
    m_LastFrame = now;

    CEmuMifare::SAnswer answer{kOk, {}};
    if (req.cmd == kCmdSetMode) {
        // Mode needs exactly two data bytes with a first byte of 0 or 1; anything else answers
        // kBadRequest and changes nothing.
        if (req.data.size() != 2 || req.data[0] > 1) {
            answer.status = kBadRequest;
        } else {
            // The answer still goes out at the old rate; the new one applies from the next request.
            const unsigned oldRate = m_Rate;
            m_Binary = req.data[0] == 1;
            const uint8_t index = req.data[1];
            // Index 4 selects 115200; kKeepSpeed keeps the current rate.
            if (index < kSpeeds.size())
                m_Rate = kSpeeds[index];
            else if (index != kKeepSpeed)
                m_Rate = m_PowerOnRate; // out of the table: back to the power-up rate
            if (m_Rate != oldRate)
                _Note("line rate now " + std::to_string(m_Rate) + " bit/s");
            // Entering text mode discards any half-typed line.
            if (!m_Binary)
                m_Line.clear();
        }
    } else {
        answer = m_Mifare.Execute(req.cmd, req.data, m_Card ? &*m_Card : nullptr);
    }
    // A cut answer keeps only its first data byte.
    if (answer.data.size() > 1 && m_Faults.TakeCut(req.cmd)) {
        _Note("fault: answer cut short");
        answer.data.resize(1);
    }
    _Send(Mif_EncodeResponse(req.seq, req.cmd, answer.status, answer.data, m_Faults.TakeCorrupt()), now);
}

void CReaderEmu::_Kp24Byte(uint8_t b, Clock::time_point now)
{
    // Text such as the info request is recognised only between frames.
    if (m_Bin.empty()) {
        if (b == 'i') {
            _Info(now);
            return;
        }
        // What the program writes between two info requests is no frame.
        if (b == '~' || b == '\r' || b == '\n')
            return;
    }
    // Bytes collect until kKp24End, which is not itself stored; more than kMaxLine bytes discard
    // the frame.
    if (b != kKp24End) {
        m_Bin.push_back(b);
        if (m_Bin.size() > kMaxLine) {
            _Note("overlong Kp24 frame dropped");
            m_Bin.clear();
        }
        return;
    }
    SKp24Request req;
    const bool ok = Kp24_DecodeRequest(m_Bin.data(), m_Bin.size(), req);
    // The buffer is cleared whether or not decoding succeeded.
    m_Bin.clear();
    if (!ok) {
        _Note("bad Kp24 frame skipped");
        return;
    }
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Kp24;
    r.cmd = req.cmd;
    r.data = req.data;
    _Log(std::move(r));
    const SKp24Answer answer = Kp24_Answer(req, m_Card ? &*m_Card : nullptr);
    _Send(Kp24_EncodeResponse(req.cmd, answer.result, answer.data, m_Faults.TakeCorrupt()), now);
}

bool CReaderEmu::_ReadsCard(const SEmuCard& card) const
{
    switch (m_Model.protocol) {
    case EmuProtocol::Mifare: return card.IsMifare();
    // A Kp24 reader sees only Em-Marine and Temic cards; a text reader sees any card that is not
    // an other smart card.
    case EmuProtocol::Kp24: return card.type == CT_EM_MARINE || card.type == CT_TEMIC;
    case EmuProtocol::Pcsc: return card.IsMifare() || card.IsOtherSmartCard();
    case EmuProtocol::Text: break;
    }
    return !card.IsOtherSmartCard();
}

unsigned CReaderEmu::CardInField() const
{
    // An unreadable card reports 0, just like no card, so the vpcd link stays down for it.
    return m_Card && _ReadsCard(*m_Card) ? m_CardSerial : 0;
}

void CReaderEmu::ResetLink()
{
    m_Bin.clear();
    m_Out.clear();
    // Mifare card state is left alone; only APDU state is reset.
    m_Apdu.ResetCardState();
}

void CReaderEmu::_VpcdBytes(const uint8_t* data, std::size_t len, Clock::time_point now)
{
    // No gap rule here: TCP keeps the stream whole, and dropping a half message would leave
    // every later length read from the middle of a payload.
    m_Bin.insert(m_Bin.end(), data, data + len);
    std::vector<uint8_t> message;
    while (Vpcd_TakeMessage(m_Bin, message))
        _VpcdMessage(message, now);
}

void CReaderEmu::_VpcdMessage(const std::vector<uint8_t>& message, Clock::time_point now)
{
    // A one-byte message is a control, two or more bytes an APDU, and an empty one is ignored.
    if (message.empty()) {
        _Note("empty vpcd message ignored");
        return;
    }
    // Messages arriving after the card left, before the link closes, are not answered.
    if (!m_Card || !_ReadsCard(*m_Card)) {
        _Note("vpcd message for a card that has left ignored");
        return;
    }
    if (message.size() >= 2) {
        _Apdu(message, now);
        return;
    }
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Vpcd;
    r.cmd = message[0];
    _Log(std::move(r));
    switch (message[0]) {
    case kVpcdPowerOff:
    case kVpcdPowerOn:
    // Power and reset controls reset APDU state and get no answer.
    case kVpcdReset: m_Apdu.ResetCardState(); break;
    case kVpcdGetAtr:
        // pcscd asks for the ATR twice a second to see that the card is still there; the
        // counted faults are meant for the program's exchanges, so they leave it alone.
        if (!m_Faults.Silent())
            _Queue(Vpcd_Encode(Pcsc_CardAtr(*m_Card)), now);
        break;
    default: _Note("unknown vpcd control not answered"); break;
    }
}

void CReaderEmu::_Apdu(const std::vector<uint8_t>& apdu, Clock::time_point now)
{
    SEmuRequest r;
    r.kind = SEmuRequest::Kind::Apdu;
    r.data = apdu;
    _Log(std::move(r));
    // The card is removed without an answer. CardInField then reports 0, so the vpcd link closes.
    if (m_Faults.TakePull()) {
        _Note("fault: card pulled without answering");
        _RemoveCard(now);
        return;
    }
    std::vector<uint8_t> answer;
    // A status-word fault replaces the card's answer, high byte first: 0x1234 is sent as 12 34.
    if (const std::optional<uint16_t> sw = m_Faults.TakeStatusWord())
        answer = {static_cast<uint8_t>(*sw >> 8), static_cast<uint8_t>(*sw & 0xFF)};
    else
        answer = m_Apdu.Execute(apdu, *m_Card);
    // A short answer keeps only its first byte.
    if (m_Faults.TakeShort())
        answer.resize(1);
    _Send(Vpcd_Encode(answer), now);
}

std::string CReaderEmu::_CardLineText()
{
    if (!m_Card || !_ReadsCard(*m_Card))
        return {};
    const std::string native = Ascii_CardLine(*m_Card);
    // Without a custom format, or without a native line, the native line is returned unchanged.
    if (native.empty() || m_Fmt.empty())
        return native;
    // A transponder read as Em-Marine is formatted by its Em-Marine number.
    const CardUID& uid = m_Card->type == CT_TEMIC ? m_Card->em : m_Card->uid;
    try {
        return Ascii_Unescape(FormatKey(m_Fmt, m_Arg, uid));
    } catch (const std::exception& e) {
        // Callers take the empty result as no card line: "r" answers with the no-card text and
        // placing the card sends nothing.
        _Note(std::string("the configured card line cannot be formatted: ") + e.what());
        return {};
    }
}

std::string CReaderEmu::_NoCardText() const
{
    return m_Noc.empty() ? std::string("No card\r\n") : Ascii_Unescape(m_Noc);
}

void CReaderEmu::_PlaceCard(const SEmuCard& card, Clock::time_point now)
{
    // The old card's "No card" report goes out before the new card's line.
    if (m_Card)
        _RemoveCard(now);
    m_Card = card;
    // Never 0, which says "no card"; a new number tells the vpcd link to reconnect.
    m_CardSerial = m_CardSerial + 1 == 0 ? 1 : m_CardSerial + 1;
    m_Mifare.ResetCardState();
    m_Apdu.ResetCardState();
    if (_TextMode())
        _SendText(_CardLineText(), now);
}

void CReaderEmu::_RemoveCard(Clock::time_point now)
{
    if (!m_Card)
        return;
    // Computed before the card is dropped; "No card" follows only a card that had produced a line
    // in text mode.
    const bool reported = _TextMode() && !_CardLineText().empty();
    m_Card.reset();
    m_Mifare.ResetCardState();
    m_Apdu.ResetCardState();
    if (reported)
        _SendText(_NoCardText(), now);
}

} // namespace emu
