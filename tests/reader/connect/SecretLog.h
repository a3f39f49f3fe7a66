#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SEmuRequest.h"

/// A request that carried a key or password, rebuilt from what the reader emulator received.
struct SSecretFrame {
    std::string what;              ///< the request as the emulator logged it
    std::string head;              ///< the log rendering of the bytes before the secret, upper case, no blanks
    std::vector<uint8_t> secret;   ///< in the order sent
    std::vector<uint8_t> checksum; ///< the frame's checksum bytes as sent; empty when it has none
};

/// Every request in `requests` that carried a secret: Mifare key authentications (Classic and
/// Plus) and the AES probe, Temic reads with a password, PC/SC load-key commands.
std::vector<SSecretFrame> SecretFrames(const std::vector<emu::SEmuRequest>& requests);

/// Hex spellings a byte string can take in a log once blanks are left out and letters are upper
/// case: in the given order and reversed.
std::vector<std::string> HexSpellings(const std::vector<uint8_t>& bytes);

/// What in the debug log `log` gives a secret of `frames` away: the secret itself anywhere, in
/// either byte order, with or without blanks, in either case; a checksum over it in the lines
/// that show its frame (after the bytes before the secret) and in every line that is not traffic.
/// One line of text per finding; empty when there is none. `shown[i]` counts the traffic lines
/// that showed frame i.
std::vector<std::string> SecretLeaks(const std::string& log, const std::vector<SSecretFrame>& frames,
                                     std::vector<int>* shown);
