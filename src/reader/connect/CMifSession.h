#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SCardReadSettings.h"
#include "reader/connect/CReaderSession.h"
#include "reader/port/TrafficLog.h"
#include "reader/protocol/MifFrame.h"

/// Readers of the Mifare binary frame: scans for cards every scan period, identifies them in
/// detail, reads a number from card memory when asked and drives the reader's LED and buzzer.
class CMifSession : public CReaderSession {
public:
    using CReaderSession::CReaderSession;

    void Prepare(ReaderModel model, unsigned int version) override;
    void DoWork() override;
    void Close(bool fast) override;
    void BeforeIdentify() override;

private:
    using Clock = std::chrono::steady_clock;

    // Where an identification step goes next.
    enum class MifNext { Done, NoCard, Reselect, AtsClass, SlProbe, ClassicProbe, ClassicProbePlus, Sl3Probe, Fallback };
    enum class AtsClass { None, Classic, Plus, Long };
    struct SMifIdent;

    // Frame exchange and commands (CMifSession.cpp).
    unsigned char Mif_Exec(MifCmd cmd, const void* data, int len, std::vector<unsigned char>* reply,
                           SSecretRange secret = {});
    MyStatus _Mif_Op(MifOp op, const void* data, int len, SSecretRange secret = {});
    void Mif_Sign(unsigned char a, unsigned char b);
    void Mif_Reset1356();
    void Mif_PowerOff();
    void Mif_SetAsciiMode(unsigned char mode, unsigned char speedIndex);
    bool Mif_RAS(bool wake, uint16_t* atqa, uint8_t* sak, CardUID* uid);
    bool Mif_RR(bool wake, const CardUID& uid);
    MyStatus Mif_RATS(std::vector<unsigned char>* ats);
    MyStatus Mif_Auth(bool keyB, uint8_t block, long key);
    MyStatus Mif_AuthByMask(bool keyB, uint8_t block, unsigned int mask);
    MyStatus Mif_Read16(uint8_t block, uint8_t* data);
    MyStatus Mif_AuthPlus(uint16_t keyBlock, const uint8_t* key);
    MyStatus Mif_AuthPlusByMask(bool keyB, uint16_t keyBlock, unsigned int mask);
    MyStatus Mif_Read16Plus(bool openText, uint16_t block, uint8_t* data);
    unsigned char Mif_IsoMp4(const void* data, int len, std::vector<unsigned char>* reply, SSecretRange secret = {});
    bool Mif_GetVersion(std::vector<unsigned char>* reply);

    // Scanning and reading (CMifSessionScan.cpp).
    void Mif_ScanCards(bool lostFirst, bool signal);
    void _Mif_Signal(bool lost, bool during);
    void _Mif_ReadData(CardInfo& info, const SCardReadSettings& rs);
    void _Mif_ResetField();
    bool _Mif_Reselect(const CardUID& uid);
    void _Mif_ReadClassicData(CardInfo& info, int sector, int block, bool keyB, bool byMask, long const& key,
                              unsigned int mask);
    void _Mif_ReadPlusData(CardInfo& info, int sector, int block, bool keyB, bool byMask, MfPlusKey const& key,
                           unsigned int mask, bool openText);
    void _Mif_ReadULData(CardInfo& info, int page, int count);

    // Identification (CMifSessionIdent.cpp).
    bool _Mif_IdentCard(bool wake, CardInfo* info);
    MifNext _Mif_ClassifySak(SMifIdent& s);
    MifNext _Mif_CheckA(SMifIdent& s, CardType defType, uint32_t defSize);
    MifNext _Mif_CheckB(SMifIdent& s);
    MifNext _Mif_CheckU(SMifIdent& s);
    MifNext _Mif_StepReselect(SMifIdent& s);
    MifNext _Mif_StepAtsClass(SMifIdent& s);
    MifNext _Mif_StepSlProbe(SMifIdent& s);
    MifNext _Mif_StepClassicProbe(SMifIdent& s, bool plusTypes);
    MifNext _Mif_StepSl3Probe(SMifIdent& s);
    bool _Mif_MyRats(std::vector<unsigned char>* ats, std::vector<unsigned char>* historical);

    ReaderModel m_Model = RM_NONE;
    /// ISO 14443-4 commands may be sent; cleared for good when the reader refuses RATS.
    bool IsoAllowed = false;
    /// The card on the field has been activated with RATS.
    bool IsoActive = false;
    unsigned int LastMifStatus = kMifStatusOk;
    uint8_t Sequence = 0;
    std::vector<unsigned char> RequestBuffer;
    std::vector<unsigned char> ReplyData;
    Clock::time_point LastScanTime{};
    /// The port whose reader this session switched to binary mode and has not switched back, and
    /// the line rate it was left at. A reader behind a converter keeps its mode when only the
    /// connection drops, and ignores text requests until its own fall-back 30 s later.
    std::string m_BinaryPort;
    unsigned int m_BinaryBaud = 0;
};
