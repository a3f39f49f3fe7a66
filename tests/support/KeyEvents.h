#pragma once

#include <cstddef>
#include <cstdint>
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

// A pause the keyboard asked its clock for.
inline EventLog Sleep(uint32_t ms) { return {"sleep " + std::to_string(ms)}; }

// LOG with its INDEX-th event refused by the device.
inline EventLog Failed(EventLog log, std::size_t index)
{
    log[index] += " FAILED";
    return log;
}

inline EventLog Head(const EventLog& log, std::size_t count) { return EventLog(log.begin(), log.begin() + count); }
