/*
 * Builds the text printed for --help. Three fixed strings hold the usage and options, then the
 * reader behaviour, card types, commands, faults, card properties and file formats, then the
 * request log format. EmuHelpText joins them and puts two generated lists between them: after the
 * first string, a table of models built from EmuModels, and after the second, the converter models
 * from kEmuConverterModels. Those two lists therefore follow the emulator's own tables rather than
 * a hand copy. The one model row written by hand in kUsage uses the same columns as the generated
 * rows.
 */
#include "EmuHelp.h"

#include "CEmuConverter.h"
#include "EmuModel.h"

namespace emu {

namespace {

// Protocol wording for a model's table row; the Mifare wording notes that such readers answer in
// text mode until switched to frames.
const char* ProtocolName(EmuProtocol p)
{
    switch (p) {
    case EmuProtocol::Text: return "text protocol";
    case EmuProtocol::Mifare: return "Mifare frame (text mode until switched)";
    case EmuProtocol::Kp24: return "Kp24 frame";
    case EmuProtocol::Pcsc: return "PC/SC card through vpcd";
    }
    // Reached only for a value outside the four listed enumerators, which then adds no protocol
    // wording to the row.
    return "";
}

// First part of the help: the command lines for the serial or TCP reader, the PC/SC card and the
// network converter, what each prints as its first line, the options common to all, the
// converter's own options, and the heading of the model table. It ends with the row for the PC/SC
// mode, written by hand with its rate column at character 28, matching the padding EmuHelpText
// gives generated rows.
const char* const kUsage = R"(Usage: keyslate-reader-emu --model NAME [OPTIONS] (--pty | --tcp PORT)
       keyslate-reader-emu --vpcd HOST:PORT [OPTIONS]
       keyslate-reader-emu --converter NAME --udp ADDRESS --line MODEL[@PORT] [--line ...] [OPTIONS]

Plays one card reader so that KeySlate can be tried and tested without hardware.
With --pty it creates a pseudo-terminal and prints its path as the first line; give
KeySlate that path as a serial port. With --tcp PORT it listens on 127.0.0.1:PORT like
a network converter line (Telnet with RFC 2217 line speed) and prints the port number
as the first line (--tcp 0 picks a free port); give KeySlate "127.0.0.1:PORT".
With --vpcd HOST:PORT it plays the card of a PC/SC reader instead (see "PC/SC" below):
the reader is vpcd, the virtual reader driver of pcscd, and KeySlate picks the reader
pcscd lists. The first line is HOST:PORT.
With --converter NAME it plays a network converter that KeySlate finds by its UDP
broadcast (see "Converter" below); the first line is its answer to the broadcast.

Options:
  --model NAME      reader model, by its name below (quote names with blanks); with
                    --vpcd it can be left out, as it can only be "Q-7 MF CCID"
  --vpcd HOST:PORT  play the card of a PC/SC reader for vpcd listening at HOST:PORT
                    (35963 for its first slot, 35964 for the second)
  --serial N        serial number in the info answer (default 1)
  --version X.Y.Z   firmware version in the info answer (default 1.0.0)
  --build DATE      build date "Mon DD YYYY HH:MM:SS" (default "Nov 16 2010 12:00:00")
  --baud RATE       line rate the reader listens at after power-up (default: the
                    model's rate, see below)
  --any-speed       answer at whatever line rate the program uses (same as the
                    command "speedcheck off")
  --no-iso          the reader does not offer ISO 14443-4 (RATS answers status 0x02)
  --card FILE       put the card described in FILE on the reader at start
  --script FILE     run the commands of FILE, with "wait MS" lines between them
  --log FILE        write the request log to FILE instead of standard error
  --quiet           no request log
  --help            this text

Converter options (with --converter NAME, a model name such as N640IP-ALL):
  --udp ADDRESS     IPv4 address for UDP port 9000 and the lines' TCP ports; only
                    0.0.0.0 hears broadcasts (run it in a network namespace of its own)
  --line MODEL[@PORT]
                    a reader of MODEL on the next line (1, then 2) on TCP PORT
                    (default: a free port); --serial, --version, --build, --baud,
                    --any-speed and --no-iso apply to both, the reader on line 2
                    reporting the serial number one higher
  --cvt-serial N    the converter's own serial number (default 1234)
  --firmware X.Y    the converter's firmware version (default 3.2)

Models (power-up rate; command set):
  "Q-7 MF CCID"             none; PC/SC card through vpcd (--vpcd only)
)";

// Second part, placed after the generated model table and starting with a newline. It covers how
// the reader accepts only bytes sent at its current line rate and how Mifare-frame readers change
// rate by index on command 0x2F. It then lists the card types with their identifier lengths and
// default keys, the standard-input commands, and the faults with their counts, including those
// only for PC/SC mode. It closes with card properties, card file examples in both formats, the
// PC/SC card's answers and the converter's discovery reply and commands. Its final heading line
// ends with a colon, and the converter model list follows it.
const char* const kRest = R"(
The reader listens at one line rate. Bytes the program sends at another rate are not
answered (they would be noise on a real line); the log says "ignored". A pseudo-terminal
tells the emulator the rate the program set; over TCP the rate comes from SET-BAUDRATE.
Mifare-frame readers change rate on command 0x2F (index 0..5 = 9600, 19200, 38400, 57600,
115200, 230400; 0x80 keeps the rate; any other index returns to the power-up rate, as the
program's 0x2F 0x00 0x08 on disconnecting does) and fall back to text mode at the
power-up rate after 30 s without a frame.

Cards (TYPE as in these double quotes; HEX as KeySlate prints identifiers, last byte first):
  "Em-Marine" 5 bytes, "HID" 6, "iCode" any, "Cod433" 4, "Cod433 Fix" 4, "CAME" 3,
  "Dallas" any, "Temic" 8, and the 13.56 MHz cards with 4, 7 or 10 bytes:
  "Mifare UltraLight", "Mifare UltraLight C", "Mifare Mini", "Mifare Classic 1K",
  "Mifare Classic 2K", "Mifare Classic 4K", "Mifare Plus" (SL3), "Mifare Plus 1K" (SL1),
  "Mifare Plus 2K" (SL3), "Mifare Plus 4K" (SL3), "Smart MX with Mifare Classic 1K",
  "Smart MX with Mifare Classic 4K", "Mifare DESFire", "Mifare ProX".
  "Other smart card" (4, 7 or 10 bytes) is a smart card of none of these types, seen only
  by a PC/SC reader.
  Text readers report every card type in text lines (a Temic only when it carries an
  Em-Marine number, otherwise through "t57"); Mifare-frame readers see the 13.56 MHz
  cards; the KP-2400 sees "Em-Marine" and "Temic". Classic sectors start with the keys
  FFFFFFFFFFFF, Plus AES keys with 16 bytes FF, memory with zeros.

Commands (standard input, one a line; each is answered "ok ..." or "error: ..."):
  place TYPE HEX        put a card on the reader (replacing any card there)
  remove                take the card away
  card FILE             put the card described in FILE on the reader
  set PROPERTY VALUES   change the card on the reader (properties below)
  slot N KEY|none       reader key memory slot N (0..31): 48-bit Classic key, 12 hex digits
                        (for a PC/SC reader: key number N, which starts empty)
  aesslot N KEY|none    reader key memory slot N: 16-byte AES key, 32 hex digits
                        (slot 0 starts with FFFFFFFFFFFF and 16 bytes FF)
  iso on|off            whether the reader offers ISO 14443-4 (RATS)
  baud RATE             the rate the reader listens at from now on
  speedcheck on|off     refuse bytes sent at another rate (default on)
  status                model, mode, line rate, card and pending faults
  quit                  end the emulator (end of input does not)

Faults (N = how many of the next messages the reader sends; default 1):
  drop [N]              send nothing instead
  corrupt [N]           wrong checksum in the next framed answers
  delay MS [N]          answer MS milliseconds late
  split [N]             write the answer in two parts 30 ms apart
  garbage [N] [HEX]     add bytes after the answer (default A55A)
  ignore CMD [N]        lose the next N Mifare frames of command CMD (two hex digits, e.g.
                        50 for an authentication) on their way in: no answer, so the program
                        sends the same frame again
  cut CMD [N]           answer the next N Mifare frames of command CMD with their first data
                        byte only, the status still OK (51 for a block read)
  silent on|off         answer nothing at all
  hangup                drop the connection. A pseudo-terminal is closed as if the reader
                        were unplugged (it restarts in text mode at its power-up rate) and
                        a new one is made, its path printed as "pty PATH"; over TCP the
                        converter closes the socket and the reader keeps its state
  clear                 forget all pending faults
  With --vpcd the counted faults apply to APDU answers only (pcscd's ATR requests are
  always answered, unless "silent on"; "corrupt" has no checksum to spoil), and:
  sw XXXX [N]           answer the next APDUs with status word XXXX alone, e.g. sw 6A82
  short [N]             answer the next APDUs with their first byte only, no status word
  pull [N]              the card leaves the reader when the next APDU arrives: the link to
                        vpcd closes without an answer, as "remove" does
  hangup                closes the link to vpcd; the card, still on the reader, connects
                        again a second later

Card properties (for "set" and card files):
  uid HEX, atqa HEX, sak HEX, ats HEX|none, version HEX|none (get-version answer),
  atr HEX|none (what a PC/SC reader reports for the card, up to 33 bytes; none: the
  ATR of the card type, see "PC/SC"),
  sl 0|1|3 (Mifare Plus security level), block N HEX (Classic/Plus block, UltraLight
  page or Temic block 0..7; "page" is the same), keya SECTOR KEY, keyb SECTOR KEY,
  aeskey ADDRESS KEY (address in hex: 4000 + 2 * sector, +1 for key B),
  em HEX|none (Em-Marine number a Temic also sends), password HEX|none (Temic
  password for blocks 0..7), param A B (the only Temic read parameters it answers).
  Byte strings are written in order, two hex digits a byte.

Card files: a text file of "PROPERTY VALUES" lines with "type" and "uid" lines, e.g.
  type "Mifare Classic 1K"
  uid 04A1B2C3
  keya 1 A0A1A2A3A4A5
  block 4 00000000000000000000000000003039
or a JSON object: {"type": "Mifare Classic 1K", "uid": "04A1B2C3",
  "keya": {"1": "A0A1A2A3A4A5"}, "block": {"4": "0000...3039"}, "param": [1, 1]}

PC/SC (--vpcd): the emulator is the card, a TCP client of vpcd. While a card the reader
sees is on it, the card is connected to HOST:PORT, which puts it into the PC/SC reader;
"remove" closes the connection, "place" while a card is there closes it and connects
again with the new card a second later, so that pcscd sees the reader empty in between.
Until vpcd listens the card tries again every 200 ms. It answers:
  get ATR   the card type's ATR, contactless form 3B 8F 80 01 80 4F 0C A0 00 00 03 06
            03 NN NN 00 00 00 00 TCK with NN NN = 00 03 "Mifare UltraLight", 00 3A
            "Mifare UltraLight C", 00 26 "Mifare Mini", 00 01 "Mifare Classic 1K" and
            "Mifare Plus 1K" at SL1, 00 02 "Mifare Classic 4K", 00 36 / 00 37 "Mifare
            Plus 2K" / "4K" at SL1, 00 38 / 00 39 at any other level, 00 00 (no name)
            "Mifare Classic 2K"; the other 13.56 MHz cards 3B 8K 80 01, the K historical
            bytes of their ATS and TCK (DESFire: 3B 81 80 01 80 80); "Other smart card"
            3B 02 14 50, a contact card's ATR. "set atr" gives any other.
  FF CA 00 00 00                 the identifier (first byte first), 90 00
  FF 82 00 NN 06 K0..K5          load key number NN (0..31); K0 is the least significant
                                 byte of the key value, so "keya 1 A1B2C3D4E5F6" is loaded
                                 as F6 E5 D4 C3 B2 A1, as the Mifare frame sends it; 90 00
  FF 86 00 00 05 01 00 BB TT NN  authenticate block BB with key type TT (60 = A, 61 = B)
                                 and key number NN: 90 00, or 63 00 for a wrong or missing
                                 key and for cards without Classic sectors
  FF B0 00 BB LL                 read: on cards with Classic sectors (Mini, Classic,
                                 Smart MX, Plus at SL1 or SL2) a 16-byte block of the
                                 sector last authenticated (else 69 82); UltraLight pages
                                 BB..BB+3 (16 bytes); 90 00
  Other answers: 6E 00 class not FF, 6D 00 unknown instruction, 67 00 wrong length, 6A 82
  no such block, 6A 81 not supported (read on other cards), 6A 80 bad authenticate data,
  6A 86 key number above 31, 6C XX Le above XX bytes.
  Power off, power on and reset end any authentication.

Converter (--converter): it answers the 12 bytes "SEEK N640IP" and a NUL on UDP port
9000, and nothing else, with one datagram such as
  N640IP-ALL-SW:3.2 SN1234 L1_Port:40001 L1_Conn:0.0.0.0 L2_Port:40002 L2_Conn:0.0.0.0 Lock:0
L1_Conn and L2_Conn name the host connected to the line (0.0.0.0: free); a one-line
converter reports L2_Port:0. Each line is a reader of its own on its TCP port, as with
--tcp. Commands:
  line N COMMAND        a reader command for the reader on line N, e.g.
                        line 1 place "Em-Marine" 01047BB26E
  hold N ADDRESS        line N is held by the host ADDRESS: the answer says so and
                        connections to the line are refused
  release N             line N is free again (or held by whoever is connected)
  lock N                the Lock value of the answer (default 0)
  silent on|off         answer no probe at all
  answer TEXT|normal    send TEXT (quoted, "" for an empty datagram) instead of the
                        answer; normal goes back to the real one
  status                the answer as it stands
  quit                  end the emulator
Converter models KeySlate knows (any other one-word name is answered as given):)";

// Last part: the line formats of the request log, one example per kind of traffic; its leading
// newline leaves a blank line after the converter list.
const char* const kLog = R"(
Request log (standard error, or --log): one line per request, decoded, for example
  text "i"   text "r"   mif seq=01 cmd=2F data=01 04   kp24 cmd=61 data=0B 64 03
  telnet SET-BAUDRATE 9600   note ignored 1 byte(s) sent at 9600 bit/s (...)
  vpcd get ATR   vpcd power on   apdu FF CA 00 00 00
  udp 198.51.100.1:40000 "SEEK N640IP\0" answered "N640IP-ALL-SW:3.2 ..."
  line 1 text "i"
)";

} // namespace

// The layout depends on the order of the appends: kUsage, the model rows, kRest, the converter
// names, then kLog.
std::string EmuHelpText()
{
    std::string s = kUsage;
    std::size_t count = 0;
    // EmuModels hands back the table and sets count to its length.
    const SEmuModel* models = EmuModels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SEmuModel& m = models[i];
        // Each row starts with two blanks and the model's name in double quotes, as it is typed
        // after --model.
        std::string name = std::string("  \"") + kRdModelNames[m.model] + "\"";
        // Pads with blanks to 28 characters, so the rates form one column together with the
        // hand-written row in kUsage. A quoted name longer than 25 characters is cut to fit by
        // resize.
        name.resize(28, ' ');
        // Then come the power-up rate and the protocol wording, plus a Temic note for models with
        // the temic flag and, for RM_LATTICE5, a note that the program does not support it. A
        // text-protocol model at 9600 with temic set gives "9600; text protocol; Temic via t57".
        s += name + std::to_string(m.powerOnBaud) + "; " + ProtocolName(m.protocol) +
             (m.temic ? "; Temic via t57" : "") + (m.model == RM_LATTICE5 ? "; KeySlate does not support it" : "") +
             "\n";
    }
    // The last model row ends with a newline and kRest starts with one, so a blank line separates
    // the table from the text after it.
    s += kRest;
    // Seven names per line: index 0 opens the list on a new indented line after kRest's closing
    // colon. Indexes 7, 14 and so on start a new indented line after a comma, and every other name
    // follows ", " on the same line.
    for (std::size_t i = 0; i < kEmuConverterModelCount; ++i)
        s += std::string(i == 0 ? "\n  " : i % 7 ? ", " : ",\n  ") + kEmuConverterModels[i];
    // The newline ends the converter list before kLog.
    return s + "\n" + kLog;
}

} // namespace emu
