#include "reader/connect/CCcidSession.h"

#include <algorithm>
#include <array>

#include "core/CDebugLog.h"
#include "core/MifareGeometry.h"
#include "reader/connect/CReaderLink.h"

namespace {
// Where the six key bytes sit in the load-key command FF 82 00 00 06 k0..k5.
constexpr SSecretRange kLoadKeySecret{5, 6};
constexpr int kUltraLightPages = 16;
constexpr int kUltraLightMaxCount = 4;
// A page read returns four pages; a PC/SC reader's number is at most two of them.
constexpr uint32_t kUltraLightMaxData = 8;
constexpr unsigned long kBlockSize = 16;

std::string _Hex(std::span<uint8_t const> bytes, std::span<SSecretRange const> secrets)
{
    return EncodeTraffic(bytes.data(), bytes.size(), true, secrets);
}
}

bool CCcidSession::_Transmit(std::span<uint8_t const> command, uint8_t* response, unsigned long* responseLen,
                             std::span<SSecretRange const> secrets)
{
    DWORD received = *responseLen;
    const LONG rc = SCardTransmit(ScCard, ScPci, command.data(), command.size(), nullptr, response, &received);
    if (!CheckScStatus(rc))
        return false;
    *responseLen = received;
    if (!CheckScResponse(response, received))
        return false;
    if (g_Debug.IsLoggable(LOG_DEBUG)) {
        g_Debug.LogMsgFmt(LOG_DEBUG, "CConnectThread", "<< (%d) %s", static_cast<int>(command.size()),
                          _Hex(command, secrets).c_str());
        g_Debug.LogMsgFmt(LOG_DEBUG, "CConnectThread", ">> (%d) %s", static_cast<int>(received),
                          _Hex({response, received}, {}).c_str());
    }
    return true;
}

bool CCcidSession::Ccid_GetUID(CardUID* uid)
{
    const std::array<uint8_t, 5> command = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    uint8_t response[24];
    unsigned long length = sizeof(response);
    if (!_Transmit(command, response, &length))
        return false;
    *uid = CardUID{};
    const auto n = std::min<unsigned long>(length - 2, CardUID::kMaxLength);
    std::copy_n(response, n, uid->bytes);
    uid->length = static_cast<int8_t>(n);
    return true;
}

bool CCcidSession::Ccid_ReadData(uint8_t block, uint8_t length, uint8_t* buffer, unsigned long* received)
{
    const std::array<uint8_t, 5> command = {0xFF, 0xB0, 0x00, block, length};
    if (!_Transmit(command, buffer, received))
        return false;
    *received -= 2;
    return true;
}

bool CCcidSession::Ccid_LoadKey(long key)
{
    std::array<uint8_t, 11> command = {0xFF, 0x82, 0x00, 0x00, 0x06};
    const auto value = static_cast<unsigned long>(key);
    for (int i = 0; i < 6; ++i)
        command[5 + i] = static_cast<uint8_t>(value >> (8 * i));
    uint8_t response[4];
    unsigned long length = sizeof(response);
    const bool ok = _Transmit(command, response, &length, std::span<SSecretRange const>(&kLoadKeySecret, 1));
    command.fill(0);
    return ok;
}

bool CCcidSession::Ccid_Auth(uint8_t block, bool keyB)
{
    const std::array<uint8_t, 10> command = {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01,
                                             0x00, block, static_cast<uint8_t>(keyB ? 0x61 : 0x60), 0x00};
    uint8_t response[4];
    unsigned long length = sizeof(response);
    if (_Transmit(command, response, &length))
        return true;
    // The card answered, and refused: the key does not open the sector. The operator is told so,
    // as with serial readers, rather than an unknown error.
    if (m_Link.LastError == MY_UNKNOWN_ERROR)
        m_Link.LastError = MY_CARD_AUTH_ERROR;
    return false;
}

void CCcidSession::_Ccid_ReadClassicData(CardInfo& info, int sector, int block, bool keyB, bool byMask, long key)
{
    // The reader's key memory is not reachable through PC/SC.
    if (byMask) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    // Only the card's end bounds the block: one past its sector is refused by the card itself,
    // whose authentication covers one sector.
    if (sector < 0 || sector >= Mif_SectorCount(info.type) || block < 0) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    const int first = Mif_FirstBlock(sector);
    const int address = first + block;
    if (address >= Mif_BlockCount(info.type)) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    uint8_t data[kBlockSize + 2];
    unsigned long length = sizeof(data);
    if (!Ccid_LoadKey(key) || !Ccid_Auth(static_cast<uint8_t>(first), keyB) ||
        !Ccid_ReadData(static_cast<uint8_t>(address), kBlockSize, data, &length)) {
        info.dataStatus = m_Link.LastError;
        return;
    }
    // A reader that answers with fewer bytes than asked must not let stale buffer bytes through.
    if (length < kBlockSize) {
        info.dataStatus = MY_BAD_RESPONSE;
        return;
    }
    std::copy_n(data, kBlockSize, info.data);
    info.dataSize = kBlockSize;
    info.dataStatus = MY_OK;
}

void CCcidSession::_Ccid_ReadULData(CardInfo& info, int page, int count)
{
    if (count < 1 || count > kUltraLightMaxCount || page < 0 || page >= kUltraLightPages) {
        info.dataStatus = MY_BAD_PARAMS;
        return;
    }
    uint8_t data[kBlockSize + 2];
    unsigned long length = sizeof(data);
    if (!Ccid_ReadData(static_cast<uint8_t>(page), kBlockSize, data, &length)) {
        info.dataStatus = m_Link.LastError;
        return;
    }
    const uint32_t size = std::min<uint32_t>(4 * static_cast<uint32_t>(count), kUltraLightMaxData);
    if (length < size) {
        info.dataStatus = MY_BAD_RESPONSE;
        return;
    }
    std::copy_n(data, size, info.data);
    info.dataSize = size;
    info.dataStatus = MY_OK;
}
