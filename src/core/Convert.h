#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// "" for 0, the plain number up to 65535, else "major.minor.build".
std::string version_to_str(uint32_t version);
/// Reads a plain or dotted version; `end` (if given) receives the position past a dotted one.
bool TryStrToVersion(const char* text, uint32_t& version, const char** end = nullptr);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
std::string IntToOct(int64_t value);
std::string UIntToHex(uint64_t value);

/// 0..15 for a hex digit of either case, -1 otherwise.
int hex_to_int(char c);
bool TryHexToInt(char c, unsigned& value);

/// strtoul/strtoull; fail only when nothing was converted.
bool TryStrToUInt(const char* text, uint32_t& value, int base);
bool TryStrToUInt(const char* text, uint64_t& value, int base);

/// Upper-case hex of `count` bytes, last byte first, NUL-terminated; returns min(outSize - 1, 2 * count).
std::size_t BinToHexR(const uint8_t* data, std::size_t count, char* out, std::size_t outSize);
std::string BinToHexR(const uint8_t* data, std::size_t count);
/// Fills `out` from its first byte with hex read from the end of `text`; textLen -1 means NUL-terminated.
std::size_t HexToBinR(const char* text, std::ptrdiff_t textLen, uint8_t* out, std::size_t outSize);

char* strlwr(char* text);
int CountBits(uint64_t value);
uint8_t ReverseBits(uint8_t value);
