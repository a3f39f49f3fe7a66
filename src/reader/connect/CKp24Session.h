#pragma once

#include <chrono>
#include <vector>

#include "reader/connect/CReaderSession.h"

/// Readers of the Kp24 frame: asks every scan period which 125 kHz transponder is in the
/// field and drives the reader's indication.
class CKp24Session : public CReaderSession {
public:
    using CReaderSession::CReaderSession;

    void Prepare(ReaderModel model, unsigned int version) override;
    void DoWork() override;

private:
    bool Kp24_Exec(unsigned char cmd, const void* data, unsigned long len, std::vector<unsigned char>* reply);
    void Kp24_Sign(unsigned char a, unsigned char b);
    bool Kp24_ReadCard(unsigned char a, unsigned char b, CardUID* emMarine, CardUID* longId);
    void Kp24_ScanCards(bool lostFirst);

    std::vector<unsigned char> RequestBuffer;
    std::vector<unsigned char> ReplyData;
    std::chrono::steady_clock::time_point LastScanTime{};
};
