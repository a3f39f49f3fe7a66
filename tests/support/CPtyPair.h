#pragma once

#include <string>
#include <vector>

/// The line settings of a pty slave as its master reads them.
struct SPtyLine {
    unsigned int ispeed = 0, ospeed = 0;
    bool cstopb = false, crtscts = false, clocal = false, cread = false;
    bool icanon = false, echo = false, isig = false, opost = false, ixon = false, icrnl = false;
    unsigned char vmin = 0xFF, vtime = 0xFF;
};

/// A pseudo-terminal standing in for a serial reader: the port opens the slave path, the test
/// talks through the master.
class CPtyPair {
public:
    CPtyPair();
    ~CPtyPair();
    CPtyPair(const CPtyPair&) = delete;
    CPtyPair& operator=(const CPtyPair&) = delete;

    const std::string& SlavePath() const { return m_sSlave; }
    int Master() const { return m_nMaster; }
    /// Reads what the master has now (non-blocking); empty when nothing is there.
    std::vector<unsigned char> ReadNow();
    void Write(const std::vector<unsigned char>& bytes);
    void CloseMaster();
    /// False when the master cannot read the slave's settings.
    bool GetLine(SPtyLine& line) const;

private:
    int m_nMaster = -1;
    std::string m_sSlave;
};
