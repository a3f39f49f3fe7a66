/*
 * Search and trim helpers over a byte vector holding port input: the searches give an int index or
 * -1, and trimming never goes past the bytes held.
 */
#include "ByteBuffer.h"

#include <algorithm>
#include <cstring>

int Pos(std::vector<unsigned char>& v, unsigned char c, unsigned long from)
{
    // The guard also keeps begin() + from inside the vector for std::find.
    if (from >= v.size())
        return -1;
    const auto it = std::find(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(), c);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

int Pos(std::vector<unsigned char>& v, char const* s, unsigned long from)
{
    const std::size_t n = std::strlen(s);
    if (n == 0 || from >= v.size())
        return -1;
    auto const* first = reinterpret_cast<unsigned char const*>(s);
    const auto it = std::search(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(), first, first + n);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void RemoveLeft(std::vector<unsigned char>& v, unsigned long n)
{
    // The clamp means RemoveLeft(v, 10) on a 4-byte vector simply empties it.
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, v.size())));
}
