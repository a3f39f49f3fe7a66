#pragma once

#include <vector>

/// Index of the first `c` at or after `from`; -1 when there is none.
int Pos(std::vector<unsigned char>& v, unsigned char c, unsigned long from);
/// Index of the first occurrence of the C string `s` at or after `from`; -1 when none or `s` is empty.
int Pos(std::vector<unsigned char>& v, char const* s, unsigned long from);
/// Erases the first min(`n`, size) bytes.
void RemoveLeft(std::vector<unsigned char>& v, unsigned long n);
