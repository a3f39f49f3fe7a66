#pragma once

#include <string>
#include <vector>

// Expected entries of CUinputMock's log, built the way a key is pressed on the device.
using EventLog = std::vector<std::string>;

inline EventLog Down(int code) { return {"down " + std::to_string(code), "syn"}; }
inline EventLog Up(int code) { return {"up " + std::to_string(code), "syn"}; }

inline EventLog operator+(EventLog a, const EventLog& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline EventLog Tap(int code) { return Down(code) + Up(code); }
