// The lexer half of CZParser: turns the source text into tokens, counting positions in characters.
#include <string_view>

#include "core/Convert.h"
#include "format/CZParser.h"

namespace {

// Character classes are the ASCII ones whatever the locale, so a format means the same everywhere.
bool _IsSpace(char c)
{
    // Space plus tab, line feed, vertical tab, form feed and carriage return, which are contiguous
    // in ASCII from '\t' to '\r'.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool _IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool _IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool _IsDigitOfBase(char c, int base)
{
    switch (base) {
    case 2:
        return c == '0' || c == '1';
    case 8:
        return c >= '0' && c <= '7';
    case 16:
        // A character is hexadecimal when hex_to_int gives a non-negative value, the same test the
        // selector decoder uses.
        return hex_to_int(c) >= 0;
    default:
        // Base 10, and any base not listed, accepts the decimal digits.
        return _IsDigit(c);
    }
}

// Bytes of the UTF-8 character starting at `pos`, so that an unknown symbol is reported whole.
std::size_t _CharBytes(const std::string& text, std::size_t pos)
{
    // A byte of 0xC0 or above is a UTF-8 lead byte, and the continuation bytes after it (top bits
    // 10) are counted, up to four bytes in all and never past the end. Any other byte stands
    // alone; for example "é" as 0xC3 0xA9 gives 2.
    std::size_t n = 1;
    if (static_cast<unsigned char>(text[pos]) >= 0xC0)
        while (n < 4 && pos + n < text.size() && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80)
            ++n;
    return n;
}

} // namespace

const char* const CZParser::s_pOps[kOpCount] = {
    "&&", "||", "<<", ">>", "+", "-", "*", "/", "%", "^", "!", "~", "&", "|", "[", "]", "(", ")", ",",
};

const char* const CZParser::s_pFns[kFnCount] = {
    "log10", "rbit", "cbit", "set", "get", "ds", "w", "w2", "x",
};

namespace {

// s_pFns with their lengths known at compile time, for comparing words without strlen.
constexpr std::string_view kFnNames[CZParser::kFnCount] = {
    "log10", "rbit", "cbit", "set", "get", "ds", "w", "w2", "x",
};

} // namespace

void CZParser::_Fail(CZParserException::ErrorKind kind) const
{
    // The position is the token's first character, since m_nTokenEnd lies just past it and
    // m_nTokenChars is its length. A lexing failure has already taken its character, so an unknown
    // '@' after five characters leaves m_nTokenEnd at 6 and reports 5.
    throw CZParserException(kind, m_nTokenEnd - m_nTokenChars, m_sToken);
}

void CZParser::GetNextToken()
{
    // Resetting first means a TK_END, or a failure before any character is taken, reports an empty
    // token rather than the previous one.
    m_sToken.clear();
    m_nTokenChars = 0;
    // Whitespace is ASCII, so each skipped byte is also one character of position.
    while (m_nByte < m_sSource.size() && _IsSpace(m_sSource[m_nByte])) {
        ++m_nByte;
        ++m_nTokenEnd;
    }
    // Once the text is used up, every call yields TK_END again, which ends Compile's loop.
    if (m_nByte >= m_sSource.size()) {
        m_nTokenKind = TK_END;
        return;
    }
    const char c = m_sSource[m_nByte];
    // The first character picks the lexer: a digit starts a number, an ASCII letter starts a word,
    // and anything else must be an operator or fail.
    if (_IsDigit(c))
        _LexNumber();
    else if (_IsLetter(c))
        _LexWord();
    else
        _LexOperator();
}

void CZParser::_LexNumber()
{
    m_nTokenKind = TK_NUMBER;
    m_nTokenBase = 10;
    auto take = [this] {
        m_sToken += m_sSource[m_nByte++];
        ++m_nTokenChars;
        ++m_nTokenEnd;
    };
    // A leading 0 makes the number octal unless b/B or x/X follows. Those switch to base 2 or 16
    // and drop "0" and the prefix from the token text but not from the position, so "0x1F" keeps
    // "1F" in base 16 while "017" keeps "017" in base 8.
    if (m_sSource[m_nByte] == '0') {
        take();
        m_nTokenBase = 8;
        if (m_nByte < m_sSource.size()) {
            const char prefix = m_sSource[m_nByte];
            if (prefix == 'b' || prefix == 'B' || prefix == 'x' || prefix == 'X') {
                m_nTokenBase = (prefix == 'b' || prefix == 'B') ? 2 : 16;
                m_sToken.clear();
                m_nTokenChars = 0;
                ++m_nByte;
                ++m_nTokenEnd;
                // A prefix at the very end fails as an unexpected end. A prefix followed by a
                // non-hex character fails as a bad suffix naming that one character.
                if (m_nByte >= m_sSource.size())
                    _Fail(CZParserException::EK_UNEXPECTED_END);
                if (hex_to_int(m_sSource[m_nByte]) < 0) {
                    const std::size_t n = _CharBytes(m_sSource, m_nByte);
                    m_sToken.assign(m_sSource, m_nByte, n);
                    m_nByte += n;
                    m_nTokenChars = 1;
                    ++m_nTokenEnd;
                    _Fail(CZParserException::EK_BAD_SUFFIX);
                }
            }
        }
    }
    // Digits are taken only while they belong to the base, so "019" ends as the octal token "01"
    // and 9 becomes the next token.
    while (m_nByte < m_sSource.size() && _IsDigitOfBase(m_sSource[m_nByte], m_nTokenBase))
        take();
}

void CZParser::_LexWord()
{
    m_nTokenKind = TK_WORD;
    // Letters and digits are lower-cased in ASCII, so "B0" and "b0" are the same word.
    while (m_nByte < m_sSource.size() && (_IsLetter(m_sSource[m_nByte]) || _IsDigit(m_sSource[m_nByte]))) {
        const char c = m_sSource[m_nByte++];
        m_sToken += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ++m_nTokenChars;
        ++m_nTokenEnd;
    }
    // A name is a function only when its bracket follows at once; otherwise it is read as a selector.
    if (m_nByte < m_sSource.size() && (m_sSource[m_nByte] == '(' || m_sSource[m_nByte] == '[')) {
        // Only exact names match. "log10(" is a function, but "log(" goes on to selector decoding,
        // where 'o' is not a digit, and fails as an unknown keyword.
        for (std::size_t i = 0; i < kFnCount; ++i) {
            if (m_sToken == kFnNames[i]) {
                m_nTokenKind = TK_FUNCTION;
                m_nTokenIndex = static_cast<int>(i);
                return;
            }
        }
    }
    // The failure names the whole lower-cased word and points at its first character.
    if (!_DecodeSelector(m_sToken))
        _Fail(CZParserException::EK_UNKNOWN_KEYWORD);
}

bool CZParser::_DecodeSelector(const std::string& word)
{
    // A one-letter word such as "b" is never a selector.
    if (word.size() < 2)
        return false;
    // The h form reads nibbles instead of bytes, so "wh0a" reads nibbles 0 and a. A word starting
    // with h is the plain one-nibble selector, even when its second letter is h.
    const bool nibbles = word[0] != 'h' && word[1] == 'h';
    std::size_t digits = 0;
    // The width is the most digit characters read: 1, 2, 4 or 8 bytes for b, w, l or i, and m,
    // twice as many for the h forms, and one for h. That caps a selector at 64 bits.
    switch (word[0]) {
    case 'b':
        m_nSelType = nibbles ? FN_SEL_BH : FN_SEL_B;
        digits = nibbles ? 2 : 1;
        break;
    case 'w':
        m_nSelType = nibbles ? FN_SEL_WH : FN_SEL_W;
        digits = nibbles ? 4 : 2;
        break;
    case 'l':
    case 'i':
        m_nSelType = nibbles ? FN_SEL_LH : FN_SEL_L;
        digits = nibbles ? 8 : 4;
        break;
    case 'm':
        m_nSelType = nibbles ? FN_SEL_MH : FN_SEL_M;
        digits = nibbles ? 16 : 8;
        break;
    case 'h':
        m_nSelType = FN_SEL_H;
        digits = 1;
        break;
    default:
        return false;
    }
    // Digits start after the letter, or after the letter and its h.
    const std::size_t first = nibbles ? 2 : 1;
    m_SelDigits.clear();
    // Characters past the selector's width are ignored unchecked: b012 is b0.
    for (std::size_t i = first; i < word.size() && i < first + digits; ++i) {
        const char c = word[i];
        // A hex digit keeps its value and x, y, z, l become SD_ values above 15; any other
        // character inside the width rejects the word.
        const int hex = hex_to_int(c);
        if (hex >= 0)
            m_SelDigits.push_back(hex);
        else if (c == 'x')
            m_SelDigits.push_back(SD_X);
        else if (c == 'y')
            m_SelDigits.push_back(SD_Y);
        else if (c == 'z')
            m_SelDigits.push_back(SD_Z);
        else if (c == 'l')
            m_SelDigits.push_back(SD_L);
        else
            return false;
    }
    // Fewer digits than the width are accepted, so "w3" is a word selector with one digit.
    return true;
}

// The first character decides; "&&", "||", "<<" and ">>" are tried before their one-character
// neighbours, as the order of s_pOps demands. Equivalent to trying s_pOps in order, without the scans.
int CZParser::_MatchOperator(char c, char next)
{
    switch (c) {
    case '&':
        return next == '&' ? OI_LAND : OI_AND;
    case '|':
        return next == '|' ? OI_LOR : OI_OR;
    case '<':
        // A lone '<' or '>' is not an operator and fails as an unknown symbol.
        return next == '<' ? OI_SHL : -1;
    case '>':
        return next == '>' ? OI_SHR : -1;
    case '+':
        return OI_ADD;
    case '-':
        return OI_SUB;
    case '*':
        return OI_MUL;
    case '/':
        return OI_DIV;
    case '%':
        return OI_MOD;
    case '^':
        return OI_XOR;
    case '!':
        return OI_LNOT;
    case '~':
        return OI_NOT;
    case '[':
        return OI_LBRACKET;
    case ']':
        return OI_RBRACKET;
    case '(':
        return OI_LPAREN;
    case ')':
        return OI_RPAREN;
    case ',':
        return OI_COMMA;
    default:
        return -1;
    }
}

void CZParser::_LexOperator()
{
    // At the last character next is '\0', so a final "&" lexes as OI_AND.
    const char next = m_nByte + 1 < m_sSource.size() ? m_sSource[m_nByte + 1] : '\0';
    const int op = _MatchOperator(m_sSource[m_nByte], next);
    if (op >= 0) {
        // The four two-character operators are OpIndex 0 to OI_SHR, so their length follows from
        // the index. The token text is copied from s_pOps, whose order matches OpIndex.
        const auto len = static_cast<int32_t>(op <= OI_SHR ? 2 : 1);
        m_nTokenKind = TK_OPERATOR;
        m_nTokenIndex = op;
        m_sToken.assign(s_pOps[op], static_cast<std::size_t>(len));
        m_nTokenChars = len;
        m_nTokenEnd += len;
        m_nByte += static_cast<std::size_t>(len);
        return;
    }
    // Any other character is taken whole with its UTF-8 continuation bytes, so the token and its
    // one-character position match what was typed.
    const std::size_t n = _CharBytes(m_sSource, m_nByte);
    m_sToken.assign(m_sSource, m_nByte, n);
    m_nByte += n;
    m_nTokenChars = 1;
    ++m_nTokenEnd;
    _Fail(CZParserException::EK_UNKNOWN_SYMBOL);
}
