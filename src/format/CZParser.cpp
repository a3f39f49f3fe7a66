#include "format/CZParser.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "format/CZChainNode.h"
#include "format/CZSelectorNode.h"
#include "format/CZValueNode.h"

CZParser::~CZParser() = default;

namespace {

// Most formats have up to eight values and functions up to eight arguments; reserving avoids regrowth.
constexpr std::size_t kTypicalTrees = 8;
constexpr std::size_t kTypicalArgs = 8;

// Keeps the recursion of the grammar bounded however many brackets or signs the text nests.
class CNestingGuard {
public:
    explicit CNestingGuard(int& nesting) : m_nNesting(++nesting) {}
    ~CNestingGuard() { --m_nNesting; }
    CNestingGuard(const CNestingGuard&) = delete;
    CNestingGuard& operator=(const CNestingGuard&) = delete;
    int Level() const { return m_nNesting; }

private:
    int& m_nNesting;
};

// The number's text as a signed 64-bit value in its base; too large a value becomes the largest positive one.
int64_t _NumberValue(const std::string& text, int base)
{
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (char c : text) {
        const uint64_t digit = (c >= '0' && c <= '9') ? static_cast<uint64_t>(c - '0')
                                                      : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
        if (value > (kMax - digit) / static_cast<uint64_t>(base))
            return std::numeric_limits<int64_t>::max();
        value = value * static_cast<uint64_t>(base) + digit;
    }
    return static_cast<int64_t>(value);
}

} // namespace

void CZParser::Decompile()
{
    m_Trees.clear();
    m_Registers.clear();
}

void CZParser::SetX(const uint8_t* bytes, std::size_t count)
{
    m_X.assign(bytes, bytes + count);
}

int64_t CZParser::GetRegister(int32_t key) const
{
    const auto it = m_Registers.find(key);
    return it == m_Registers.end() ? 0 : it->second;
}

const std::vector<int64_t>& CZParser::Evaluate()
{
    m_Results.clear();
    m_Results.reserve(m_Trees.size());
    for (const auto& tree : m_Trees)
        m_Results.push_back(tree->GetValue(m_X.data(), m_X.size()));
    return m_Results;
}

int64_t CZParser::CalcTree(std::size_t index)
{
    return m_Trees.at(index)->GetValue(m_X.data(), m_X.size());
}

void CZParser::DelTree(std::size_t index)
{
    if (index < m_Trees.size())
        m_Trees.erase(m_Trees.begin() + static_cast<std::ptrdiff_t>(index));
}

void CZParser::Compile(const std::string& text)
{
    Decompile();
    m_sSource = text;
    m_nByte = 0;
    m_nTokenEnd = 0;
    m_nTokenChars = 0;
    m_nNesting = 0;
    m_sToken.clear();
    m_Trees.reserve(kTypicalTrees);
    try {
        GetNextToken();
        while (m_nTokenKind != TK_END) {
            m_Trees.push_back(_ParseBinary(0).node);
            if (_IsOp(OI_COMMA))
                GetNextToken();
        }
        m_Trees.shrink_to_fit();
    } catch (...) {
        m_Trees.clear();
        _ReleaseLexer();
        throw;
    }
    _ReleaseLexer();
}

// Compiled parsers are kept, one per format of the library, and the text is not needed to evaluate.
void CZParser::_ReleaseLexer()
{
    std::string().swap(m_sSource);
    std::string().swap(m_sToken);
    std::vector<int>().swap(m_SelDigits);
}

CZParser::SNode CZParser::_MakeChain(SNode first, std::vector<CZChainNode::SLink> links, int depth) const
{
    if (depth + 1 > kMaxDepth)
        _Fail(CZParserException::EK_TOO_DEEP);
    // A lone operator, by far the most common, keeps the smaller binary node.
    if (links.size() == 1)
        return {std::make_unique<CZOperatorNode>(links.front().op, std::move(first.node), std::move(links.front().operand)),
                depth + 1};
    links.shrink_to_fit();
    return {std::make_unique<CZChainNode>(std::move(first.node), std::move(links)), depth + 1};
}

CZParser::SNode CZParser::_MakeUnary(OP_TYPE op, SNode operand) const
{
    const int depth = 1 + operand.depth;
    if (depth > kMaxDepth)
        _Fail(CZParserException::EK_TOO_DEEP);
    return {std::make_unique<CZOperatorNode>(op, std::move(operand.node)), depth};
}

CZParser::SNode CZParser::_ParseBinary(int level)
{
    struct SBinaryOp {
        OpIndex token;
        OP_TYPE op;
        int level;
    };
    // Loosest binding first; the operands of a level are parsed one level tighter, so each
    // level's operators group from the left.
    static constexpr SBinaryOp kOps[] = {
        {OI_LOR, OP_LOR, 0}, {OI_LAND, OP_LAND, 1}, {OI_OR, OP_OR, 2},   {OI_XOR, OP_XOR, 3},
        {OI_AND, OP_AND, 4}, {OI_SHL, OP_SHL, 5},   {OI_SHR, OP_SHR, 5}, {OI_ADD, OP_ADD, 6},
        {OI_SUB, OP_SUB, 6}, {OI_MUL, OP_MUL, 7},   {OI_DIV, OP_DIV, 7}, {OI_MOD, OP_MOD, 7},
    };
    constexpr int kLevels = 8;
    if (level == kLevels)
        return _ParseUnary();

    auto opHere = [&]() -> const SBinaryOp* {
        if (m_nTokenKind != TK_OPERATOR)
            return nullptr;
        for (const SBinaryOp& o : kOps)
            if (o.level == level && _IsOp(o.token))
                return &o;
        return nullptr;
    };
    SNode first = _ParseBinary(level + 1);
    if (opHere() == nullptr)
        return first;
    // The operands are gathered side by side rather than nested, so that a long flat text such as
    // b0+b1+...+b999 stays one level deep and is not mistaken for nesting.
    std::vector<CZChainNode::SLink> links;
    int depth = first.depth;
    while (const SBinaryOp* o = opHere()) {
        GetNextToken();
        SNode operand = _ParseBinary(level + 1);
        depth = std::max(depth, operand.depth);
        links.push_back({o->op, std::move(operand.node)});
    }
    return _MakeChain(std::move(first), std::move(links), depth);
}

CZParser::SNode CZParser::_ParseUnary()
{
    const CNestingGuard guard(m_nNesting);
    if (guard.Level() > kMaxDepth)
        _Fail(CZParserException::EK_TOO_DEEP);
    if (_IsOp(OI_ADD)) {
        GetNextToken();
        return _ParseUnary();
    }
    if (_IsOp(OI_SUB) || _IsOp(OI_LNOT) || _IsOp(OI_NOT)) {
        const OP_TYPE op = _IsOp(OI_SUB) ? OP_NEG : (_IsOp(OI_LNOT) ? OP_LNOT : OP_NOT);
        GetNextToken();
        return _MakeUnary(op, _ParseUnary());
    }
    return _ParsePrimary();
}

CZParser::SNode CZParser::_ParsePrimary()
{
    switch (m_nTokenKind) {
    case TK_END:
        _Fail(CZParserException::EK_UNEXPECTED_END);
    case TK_NUMBER: {
        SNode number{std::make_unique<CZValueNode>(_NumberValue(m_sToken, m_nTokenBase)), 1};
        GetNextToken();
        return number;
    }
    case TK_WORD: {
        // Depth 2 as a function over constant digits, which the depth limit was measured with.
        SNode selector{std::make_unique<CZSelectorNode>(m_nSelType, m_SelDigits), 2};
        GetNextToken();
        return selector;
    }
    case TK_FUNCTION:
        return _ParseFunction();
    case TK_OPERATOR:
        break;
    }
    if (!_IsOp(OI_LPAREN))
        _Fail(CZParserException::EK_UNEXPECTED_OPERATOR);
    GetNextToken();
    SNode inner = _ParseBinary(0);
    if (!_IsOp(OI_RPAREN))
        _Fail(CZParserException::EK_EXPECTED_CLOSE);
    GetNextToken();
    return inner;
}

CZParser::SNode CZParser::_ParseFunction()
{
    const auto fn = static_cast<FN_TYPE>(m_nTokenIndex);
    const bool indexed = fn == FN_X;
    GetNextToken();
    if (!_IsOp(indexed ? OI_LBRACKET : OI_LPAREN))
        _Fail(CZParserException::EK_EXPECTED_OPEN);
    GetNextToken();

    std::vector<std::unique_ptr<CZParseNode>> args;
    args.reserve(kTypicalArgs);
    int depth = 0;
    auto addArg = [&](SNode arg) {
        depth = std::max(depth, arg.depth);
        args.push_back(std::move(arg.node));
    };
    if (indexed) {
        addArg(_ParseBinary(0));
        if (!_IsOp(OI_RBRACKET))
            _Fail(CZParserException::EK_EXPECTED_CLOSE);
    } else if (!_IsOp(OI_RPAREN)) {
        for (;;) {
            addArg(_ParseBinary(0));
            if (_IsOp(OI_COMMA)) {
                GetNextToken();
                continue;
            }
            if (!_IsOp(OI_RPAREN))
                _Fail(CZParserException::EK_EXPECTED_CLOSE);
            break;
        }
    }
    GetNextToken();
    if (depth + 1 > kMaxDepth)
        _Fail(CZParserException::EK_TOO_DEEP);
    // Compiled formats are kept, and most functions have far fewer arguments than were reserved.
    args.shrink_to_fit();
    return {std::make_unique<CZFuncNode>(fn, std::move(args), this), depth + 1};
}
