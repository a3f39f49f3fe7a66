/*
 * Reads T5557 (Temic) transponders through the reader's "t57" text commands. T57_ReadTemic sends
 * one block read and turns the first eight hex digits of the answer into four bytes, retrying on
 * silence and on syntax errors; _T57_ReadId joins two such blocks into an 8-byte number.
 * T57_ScanTemic, run from DoWork about once a second, looks for a card with the remembered read
 * parameters, then with the others, queues each newly seen card with optional data blocks, and
 * ends each scan that does not throw with T57_Reset. TemicScanParam, LastTemic, TemicSeen and
 * LastTemicTime carry state from one scan to the next.
 */
#include "reader/connect/CAsciiSession.h"

#include <cstdio>
#include <cstring>

#include "core/Convert.h"
#include "reader/connect/AsciiText.h"
#include "reader/connect/CCardSink.h"
#include "reader/connect/CReaderLink.h"
#include "reader/port/CRdPortException.h"

namespace {
/// Read parameters (a in the low byte, b in the high byte) that T5557 cards are tried with, in order.
constexpr uint16_t kT57ScanParams[6] = {0x0002, 0x0101, 0x0102, 0x0001, 0x0003, 0x0004};
constexpr std::size_t kT57ParamCount = 6;
// HID cards share the reader's field with T5557 cards programmed to emulate them; those answer
// to the later parameter sets first.
constexpr std::size_t kT57HidStart = 4;
// Marks that no parameter set has answered yet; TemicScanParam starts with it.
constexpr uint16_t kT57NoParam = 0xFFFF;
// Data blocks are numbered 0 to 7, and at most four of them, 16 bytes, are read per card.
constexpr int kT57MaxBlock = 7;
constexpr int kT57MaxCount = 4;
// Where the password's digits start in "t57 06 bb pp pp pp pp aa bb\r", and how many characters they take.
constexpr unsigned long kT57PasswordAt = 10;
// "t57 06 bb " takes ten characters, so the password begins at index 10; its four bytes as "pp pp
// pp pp" take 4 × 2 + 3 = 11.
constexpr unsigned long kT57PasswordLen = 11;
}

bool CAsciiSession::T57_ReadTemic(unsigned char block, unsigned char a, unsigned char b, unsigned int* out,
                                   long password, int attempts)
{
    char request[64];
    int len;
    SSecretRange secret{};
    // A password of -1 means none: command 05 reads the block openly, command 06 adds the
    // password.
    if (password == -1) {
        len = std::snprintf(request, sizeof(request), "t57 05 %.2x %.2x %.2x\r", block, a, b);
    } else {
        const auto p = static_cast<unsigned long>(password);
        // The password goes least significant byte first: 0x12345678 is sent as "78 56 34 12".
        len = std::snprintf(request, sizeof(request), "t57 06 %.2x %.2x %.2x %.2x %.2x %.2x %.2x\r", block,
                            static_cast<unsigned>(p & 0xFF), static_cast<unsigned>((p >> 8) & 0xFF),
                            static_cast<unsigned>((p >> 16) & 0xFF), static_cast<unsigned>((p >> 24) & 0xFF), a, b);
        secret = {kT57PasswordAt, kT57PasswordLen};
    }
    RequestBuffer.assign(request, request + len);
    // The span is empty without a password and holds the password's range otherwise; it goes with
    // every send of the request.
    const std::span<SSecretRange const> secrets(&secret, secret.count ? 1 : 0);
    // Preset so that attempts that all time out end in MY_NO_RESPONSE.
    m_Link.LastError = MY_NO_RESPONSE;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const unsigned int timeout = m_Link.RequestTimeout();
        m_Link.SendPort(RequestBuffer.data(), RequestBuffer.size(), timeout, secrets);
        std::string line;
        if (!Ascii_GetLine(&line, timeout, true)) {
            // No answer: the port and the queued lines are emptied and the request is sent again.
            _Ascii_Clear();
            continue;
        }
        line = AsciiLower(line);
        // "no t5" means no card in the field and is the only case that returns false; a syntax
        // error is retried, any other error throws MY_DEVICE_ERROR at once.
        if (line.find("err") != std::string::npos) {
            if (line.find("no t5") != std::string::npos) {
                m_Link.LastError = MY_NO_CARD;
                return false;
            }
            if (line.find("syntax") == std::string::npos)
                ThrowMyException(MY_DEVICE_ERROR);
            m_Link.LastError = MY_DEVICE_ERROR;
            _Ascii_Clear();
            continue;
        }
        uint8_t bytes[4] = {};
        std::size_t digits = 0;
        // The first eight characters must all be hex digits, the first of each pair being the high
        // nibble: "0a1b2c3d" gives bytes 0a 1b 2c 3d.
        while (digits < 8 && digits < line.size() && hex_to_int(line[digits]) >= 0) {
            const int nibble = hex_to_int(line[digits]);
            bytes[digits / 2] = static_cast<uint8_t>(digits % 2 ? bytes[digits / 2] | nibble : nibble << 4);
            ++digits;
        }
        if (digits < 8) {
            m_Link.LastError = MY_BAD_RESPONSE;
            _Ascii_Clear();
            continue;
        }
        // The bytes are copied in the order read, so the first lies at the lowest address of *out.
        std::memcpy(out, bytes, sizeof(bytes));
        TemicSeen = true;
        LastTemicTime = Clock::now();
        // Keeps DoWork polling within a second, so a held "No card" can go out once Temic reads
        // stop.
        m_Link.LowerPollTimeout(1000);
        return true;
    }
    // After the last attempt the last error seen is thrown, not returned.
    ThrowMyException(m_Link.LastError);
}

bool CAsciiSession::_T57_ReadId(uint16_t param, long password, uint8_t* id8)
{
    const auto a = static_cast<unsigned char>(param & 0xFF);
    const auto b = static_cast<unsigned char>(param >> 8);
    unsigned int first = 0;
    unsigned int second = 0;
    // Blocks 0x81 and 0x82 each give four bytes of the number with one attempt each; the second is
    // not read when the first reports no card.
    if (!T57_ReadTemic(0x81, a, b, &first, password, 1) || !T57_ReadTemic(0x82, a, b, &second, password, 1))
        return false;
    std::memcpy(id8, &first, 4);
    std::memcpy(id8 + 4, &second, 4);
    return true;
}

void CAsciiSession::T57_ScanTemic()
{
    // Stamped before the reads, so the next scan is due a second after this one began.
    LastScanTime = Clock::now();
    const SCardReadSettings rs = m_Sink.ReadSettings();
    const long password = rs.tmcByPassword ? static_cast<long>(rs.tmcPassword) : -1;

    uint8_t id[8] = {};
    // The set that answered last is tried first.
    bool found = TemicScanParam != kT57NoParam && _T57_ReadId(TemicScanParam, password, id);
    if (!found) {
        // When the sink's current card is HID the rotation begins at index 4: 0x0003, 0x0004,
        // 0x0002, 0x0101, 0x0102, 0x0001.
        const std::size_t start = m_Sink.CurrentCard().type == CT_HID ? kT57HidStart : 0;
        for (std::size_t k = 0; k < kT57ParamCount && !found; ++k) {
            const uint16_t param = kT57ScanParams[(start + k) % kT57ParamCount];
            // The remembered set was just tried, so the rotation stops on reaching it; only the
            // sets ahead of it in this order get a turn.
            if (param == TemicScanParam)
                break;
            if (_T57_ReadId(param, password, id)) {
                found = true;
                TemicScanParam = param;
            }
        }
    }
    if (!found) {
        // Cleared so the same card is reported again once it comes back.
        LastTemic = CardUID{};
        T57_Reset();
        return;
    }
    CardUID uid;
    uid.length = 8;
    std::memcpy(uid.bytes, id, sizeof(id));
    // A card still in the field is not queued again.
    if (uid == LastTemic) {
        T57_Reset();
        return;
    }
    LastTemic = uid;

    CardInfo record;
    record.type = CT_TEMIC;
    record.uid = uid;
    if (rs.tmcData) {
        // An out-of-range block or count puts MY_BAD_PARAMS on the record, and the card still goes
        // out without data.
        if (rs.tmcCount < 1 || rs.tmcCount > kT57MaxCount || rs.tmcBlock < 0 || rs.tmcBlock > kT57MaxBlock) {
            record.dataStatus = MY_BAD_PARAMS;
        } else {
            const auto a = static_cast<unsigned char>(TemicScanParam & 0xFF);
            const auto b = static_cast<unsigned char>(TemicScanParam >> 8);
            record.dataStatus = MY_OK;
            try {
                for (int i = 0; i < rs.tmcCount && record.dataStatus == MY_OK; ++i) {
                    // Blocks wrap past 7: block 6 with count 4 reads 6, 7, 0 and 1.
                    const auto block = static_cast<unsigned char>((rs.tmcBlock + i) % (kT57MaxBlock + 1));
                    unsigned int value = 0;
                    // Data reads use the link's full attempt count, unlike the single tries for
                    // the number; a missing card gives the record MY_NO_CARD.
                    if (!T57_ReadTemic(block, a, b, &value, password, m_Link.RequestAttempts())) {
                        record.dataStatus = m_Link.LastError;
                        break;
                    }
                    std::memcpy(record.data + 4 * i, &value, 4);
                    record.dataSize += 4;
                }
            } catch (const CRdPortException&) {
                throw;
            } catch (const CMyException& e) {
                // Switched off or another port: the card goes with the old connection.
                if (e.status() == MY_CANCELLED)
                    throw;
                // The card has been seen (LastTemic is set), so it must be reported now or never:
                // a failed data read goes out with the card as its status.
                record.dataStatus = e.status();
            }
            // Data read before a failure is not sent along with the failed status.
            if (record.dataStatus != MY_OK)
                record.dataSize = 0;
        }
    }
    m_Sink.QueueCard(record);
    T57_Reset();
}

void CAsciiSession::T57_Reset()
{
    const int attempts = m_Link.RequestAttempts();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Sent with every attempt: the wait is measured from the request, so waiting again
        // without sending would end at once.
        const unsigned int timeout = m_Link.RequestTimeout();
        m_Link.SendPort("t57 00\r", 7, timeout);
        std::string line;
        if (Ascii_GetLine(&line, timeout, true)) {
            // Only an answer that is exactly "ok", in any case, counts; another answer throws
            // MY_DEVICE_ERROR, and silence on every attempt throws MY_NO_RESPONSE.
            if (AsciiLower(line) != "ok")
                ThrowMyException(MY_DEVICE_ERROR);
            return;
        }
        _Ascii_Clear();
    }
    ThrowMyException(MY_NO_RESPONSE);
}
