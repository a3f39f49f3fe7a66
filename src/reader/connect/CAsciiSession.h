#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/connect/CReaderSession.h"
#include "reader/protocol/CAsciiLines.h"

/// Readers that stay in text mode: they report cards as lines of their own accord, take a few
/// configuration commands, and some read Temic transponders once a second on request.
class CAsciiSession : public CReaderSession {
public:
    using CReaderSession::CReaderSession;

    void Prepare(ReaderModel model, unsigned int version) override;
    void DoWork() override;

private:
    using Clock = std::chrono::steady_clock;

    // Lines and card events (CAsciiSession.cpp).
    bool _Ascii_TakeLine(std::string* line);
    /// Empties the port and the lines taken from it.
    void _Ascii_Clear();
    bool _Ascii_HandleEvent(const std::string& line, bool* parsed);
    bool Ascii_GetLine(std::string* line, unsigned int timeoutMs, bool handleEvents);
    bool Ascii_ScanCard(bool lostFirst);
    void _Ascii_Configure(const char* command, const char* text, bool hold);
    void Ascii_SetFmt(const char* text, bool hold);
    void Ascii_SetArg(const char* text, bool hold);
    void Ascii_SetNOC(const char* text, bool hold);
    void SetQ7bFormat(const char* fmt, const char* arg, const char* noc, bool hold);
    bool Ascii_ProcessCardInfoMsg(const std::string& line);
    void Ascii_ProcessNoCardMsg();

    // Temic transponders (CAsciiSessionTemic.cpp).
    void T57_ScanTemic();
    bool T57_ReadTemic(unsigned char block, unsigned char a, unsigned char b, unsigned int* out, long password,
                       int attempts);
    bool _T57_ReadId(uint16_t param, long password, uint8_t* id8);
    void T57_Reset();

    /// The reader reads Temic transponders when asked.
    bool TemicCapable = false;
    /// A Temic card was read: from then on a "No card" line waits for the Temic reads to stop.
    bool TemicSeen = false;
    bool NoCardPending = false;
    Clock::time_point LastTemicTime{};
    uint16_t TemicScanParam = 0xFFFF;
    CardUID LastTemic;
    std::vector<unsigned char> RequestBuffer;
    Clock::time_point LastScanTime{};
    /// The port's input, split into lines as it arrives.
    CAsciiLines Lines;
};
