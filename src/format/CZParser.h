#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "format/CZChainNode.h"
#include "format/CZFuncNode.h"
#include "format/CZOperatorNode.h"
#include "format/CZParseNode.h"
#include "format/CZParserException.h"

/// Compiles a parameter text into one tree per expression and evaluates them over the X data.
class CZParser {
public:
    static constexpr std::size_t kOpCount = 19;
    static constexpr std::size_t kFnCount = 9;
    static const char* const s_pOps[kOpCount];
    static const char* const s_pFns[kFnCount];

    /// Deeper trees are refused: evaluation and destruction recurse, and a hostile text must not
    /// exhaust the stack.
    static constexpr int kMaxDepth = 256;

    CZParser() = default;
    virtual ~CZParser();
    CZParser(const CZParser&) = delete;
    CZParser& operator=(const CZParser&) = delete;

    /// Discards trees and registers, then compiles `text`; throws CZParserException.
    void Compile(const std::string& text);
    void SetX(const uint8_t* bytes, std::size_t count);
    /// Evaluates every tree in order; registers persist from one tree to the next.
    const std::vector<int64_t>& Evaluate();
    /// Evaluates tree `index`, which must exist.
    int64_t CalcTree(std::size_t index);
    /// Removes tree `index`; an index outside the list does nothing.
    void DelTree(std::size_t index);
    /// Discards all trees and registers.
    void Decompile();
    std::size_t GetTreeCount() const { return m_Trees.size(); }

    /// The register store of set() and get().
    void ClearRegisters() { m_Registers.clear(); }
    void SetRegister(int32_t key, int64_t value) { m_Registers[key] = value; }
    int64_t GetRegister(int32_t key) const;

private:
    enum TokenKind { TK_END, TK_NUMBER, TK_WORD, TK_FUNCTION, TK_OPERATOR };
    enum OpIndex {
        OI_LAND, OI_LOR, OI_SHL, OI_SHR, OI_ADD, OI_SUB, OI_MUL, OI_DIV, OI_MOD, OI_XOR,
        OI_LNOT, OI_NOT, OI_AND, OI_OR, OI_LBRACKET, OI_RBRACKET, OI_LPAREN, OI_RPAREN, OI_COMMA,
    };
    struct SNode {
        std::unique_ptr<CZParseNode> node;
        int depth = 0;
    };

    void GetNextToken();
    void _LexNumber();
    void _LexWord();
    void _LexOperator();
    static int _MatchOperator(char c, char next);
    bool _DecodeSelector(const std::string& word);
    [[noreturn]] void _Fail(CZParserException::ErrorKind kind) const;
    void _ReleaseLexer();
    bool _IsOp(OpIndex op) const { return m_nTokenKind == TK_OPERATOR && m_nTokenIndex == op; }

    /// A binary expression whose operators bind at `level` or tighter; 0 is a whole expression.
    SNode _ParseBinary(int level);
    SNode _ParseUnary();
    SNode _ParsePrimary();
    SNode _ParseFunction();
    /// `first` and the operators and operands after it, all of one level; `depth` is the deepest operand's.
    SNode _MakeChain(SNode first, std::vector<CZChainNode::SLink> links, int depth) const;
    SNode _MakeUnary(OP_TYPE op, SNode operand) const;

    std::string m_sSource;
    TokenKind m_nTokenKind = TK_END;
    std::string m_sToken;
    int m_nTokenBase = 10;
    int32_t m_nTokenEnd = 0;        // characters, just past the token
    int32_t m_nTokenChars = 0;      // characters in m_sToken
    std::size_t m_nByte = 0;        // byte offset matching m_nTokenEnd
    int m_nTokenIndex = 0;          // operator or function table index
    FN_TYPE m_nSelType = FN_SEL_B;  // decoded byte selector of a TK_WORD
    std::vector<int> m_SelDigits;
    int m_nNesting = 0;
    std::map<int32_t, int64_t> m_Registers;
    std::vector<uint8_t> m_X;
    std::vector<int64_t> m_Results;
    std::vector<std::unique_ptr<CZParseNode>> m_Trees;
};
