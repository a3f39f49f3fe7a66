/*
 * Rebuilds, from the requests the reader emulator logged, each frame that carried a key or
 * password, then searches a debug log for any spelling of those secrets or of the checksums over
 * them. SecretFrames picks requests by kind, command, length and leading bytes, and turns them
 * into SSecretFrame values through MifFrame or inline code. SecretLeaks then walks the log line by
 * line. It uses HexSpellings for every search, and each frame's head to recognise the traffic line
 * that shows that frame.
 */
#include "SecretLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace {

constexpr uint8_t kMifStart = 0x02;
constexpr std::size_t kMifHead = 4; // start, sequence, length, command

// Formats each byte with `format`; the 8-byte buffer holds the longest form used, "\XHH", plus its
// terminator.
std::string Hex(const uint8_t* bytes, std::size_t count, const char* format = "%.2X")
{
    std::string s;
    char buf[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof(buf), format, bytes[i]);
        s += buf;
    }
    return s;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string WithoutBlanks(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

/// A Mifare request as it went over the line, checksum included.
SSecretFrame MifFrame(const emu::SEmuRequest& r, std::size_t secretAt, std::size_t secretLen)
{
    // The length byte counts the whole frame: four head bytes, the data and two checksum bytes. A
    // 0x50 request with 8 data bytes gives 8 + 4 + 2 = 14, 0x0E.
    std::vector<uint8_t> frame = {kMifStart, r.seq, static_cast<uint8_t>(r.data.size() + kMifHead + 2), r.cmd};
    frame.insert(frame.end(), r.data.begin(), r.data.end());
    // The checksum is the plain sum of every byte before it, sent low byte first.
    unsigned sum = 0;
    for (uint8_t b : frame)
        sum += b;
    SSecretFrame f;
    f.what = r.Describe();
    // head is the hex of the bytes before the secret: with secretAt 2 it spans 6 bytes, 12 digits,
    // in upper case without blanks as in the log search.
    f.head = Hex(frame.data(), kMifHead + secretAt);
    f.secret.assign(r.data.begin() + static_cast<std::ptrdiff_t>(secretAt),
                    r.data.begin() + static_cast<std::ptrdiff_t>(secretAt + secretLen));
    f.checksum = {static_cast<uint8_t>(sum & 0xFF), static_cast<uint8_t>((sum >> 8) & 0xFF)};
    return f;
}

bool StartsWith(const std::vector<uint8_t>& data, std::initializer_list<uint8_t> prefix)
{
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

/// "t57 06 bb p0 p1 p2 p3 aa bb": the four password bytes, least significant first.
bool TemicPassword(const std::string& line, SSecretFrame* f)
{
    // Only a line starting "t57 06 " with eight hex numbers after "t57" counts. head is its first
    // ten characters without blanks: "T5706" and the next number, when that number has two digits.
    unsigned v[8];
    if (line.compare(0, 7, "t57 06 ") != 0 ||
        std::sscanf(line.c_str(), "t57 %x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7]) != 8)
        return false;
    f->head = Upper(WithoutBlanks(line.substr(0, 10)));
    for (int i = 2; i < 6; ++i)
        f->secret.push_back(static_cast<uint8_t>(v[i]));
    return true;
}

} // namespace

std::vector<SSecretFrame> SecretFrames(const std::vector<emu::SEmuRequest>& requests)
{
    using Kind = emu::SEmuRequest::Kind;
    std::vector<SSecretFrame> frames;
    for (const emu::SEmuRequest& r : requests) {
        // Each branch matches on kind, command, exact data length and leading bytes. 8 data bytes
        // starting 02 or 03 carry a 6-byte secret from offset 2, 19 bytes a 16-byte secret from
        // offset 3, and 20 bytes a 16-byte secret from offset 4.
        if (r.kind == Kind::Mifare && r.cmd == 0x50 && r.data.size() == 8 && (r.data[0] == 0x02 || r.data[0] == 0x03)) {
            frames.push_back(MifFrame(r, 2, 6));
        } else if (r.kind == Kind::Mifare && r.cmd == 0x60 && r.data.size() == 19 && r.data[0] == 0x02) {
            frames.push_back(MifFrame(r, 3, 16));
        } else if (r.kind == Kind::Mifare && r.cmd == 0x6E && r.data.size() == 20 &&
                   StartsWith(r.data, {0x13, 0xA8, 0x00, 0x90})) {
            frames.push_back(MifFrame(r, 4, 16));
        } else if (r.kind == Kind::Apdu && r.data.size() == 11 && StartsWith(r.data, {0xFF, 0x82, 0x00, 0x00, 0x06})) {
            SSecretFrame f;
            f.what = r.Describe();
            f.head = Hex(r.data.data(), 5);
            f.secret.assign(r.data.begin() + 5, r.data.end());
            frames.push_back(f);
        } else if (r.kind == Kind::Text) {
            SSecretFrame f;
            f.what = r.Describe();
            if (TemicPassword(r.text, &f))
                frames.push_back(f);
        }
    }
    return frames;
}

std::vector<std::string> HexSpellings(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> spellings;
    const std::vector<uint8_t> reversed(bytes.rbegin(), bytes.rend());
    // There are four spellings in all: for bytes 1B E7 they are "1BE7", "\X1B\XE7", "E71B" and
    // "\XE7\X1B".
    for (const std::vector<uint8_t>* order : {&bytes, &reversed}) {
        spellings.push_back(Hex(order->data(), order->size()));
        // A text-mode traffic line shows bytes outside printable ASCII as \xHH.
        spellings.push_back(Hex(order->data(), order->size(), "\\X%.2X"));
    }
    return spellings;
}

std::vector<std::string> SecretLeaks(const std::string& log, const std::vector<SSecretFrame>& frames,
                                     std::vector<int>* shown)
{
    std::vector<std::string> leaks;
    shown->assign(frames.size(), 0);
    std::istringstream lines(log);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // "date time [L source] message"; the source may itself hold brackets and port numbers.
        const std::size_t tag = line.find("] ");
        const std::string message = Upper(tag == std::string::npos ? line : line.substr(tag + 2));
        const bool traffic = message.rfind("<< (", 0) == 0 || message.rfind(">> (", 0) == 0;
        const std::string flat = WithoutBlanks(message);
        // On a traffic line the payload is what follows the first ") ", so the direction and
        // source prefix cannot hide a frame's head.
        const std::string payload = traffic ? WithoutBlanks(message.substr(message.find(") ") + 2)) : flat;
        auto report = [&](const SSecretFrame& f, const char* what, const std::string& spelling) {
            leaks.push_back("line " + std::to_string(number) + " shows the " + what + " of " + f.what + " as " +
                            spelling + ": " + line);
        };
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const SSecretFrame& f = frames[i];
            for (const std::string& s : HexSpellings(f.secret))
                if (flat.find(s) != std::string::npos)
                    report(f, "secret", s);
            const bool ownLine = traffic && payload.rfind(f.head, 0) == 0;
            // The count is taken before the checksum step, so frames without a checksum are
            // counted too.
            if (ownLine)
                ++(*shown)[i];
            // Other frames' bytes may hold the two checksum bytes by chance; only the frame's own
            // line past its head, and lines that show no frame at all, cannot.
            std::string searched;
            if (f.checksum.empty())
                continue;
            if (!traffic)
                searched = flat;
            else if (ownLine)
                searched = payload.substr(f.head.size());
            // searched stays empty on traffic lines that show other frames, so no checksum
            // spelling can match there.
            for (const std::string& s : HexSpellings(f.checksum))
                if (searched.find(s) != std::string::npos)
                    report(f, "checksum", s);
        }
    }
    return leaks;
}
