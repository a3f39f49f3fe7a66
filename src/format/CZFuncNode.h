#pragma once

#include <memory>
#include <vector>

#include "format/CZParseNode.h"

class CZParser;

enum FN_TYPE : int {
    FN_LOG10 = 0,
    FN_RBIT = 1,
    FN_CBIT = 2,
    FN_SET = 3,
    FN_GET = 4,
    FN_DS = 5,
    FN_W = 6,
    FN_W2 = 7,
    FN_X = 8,
    FN_SEL_B = 9,
    FN_SEL_W = 10,
    FN_SEL_L = 11,
    FN_SEL_M = 12,
    FN_SEL_H = 13,
    FN_SEL_BH = 14,
    FN_SEL_WH = 15,
    FN_SEL_LH = 16,
    FN_SEL_MH = 17,
};

/// Selector digits other than the hex digits 0..15, as CZSelectorNode stores them.
enum SEL_DIGIT : int {
    SD_X = 16, ///< Dallas CRC over 0x01 and the first six X bytes
    SD_Y = 17, ///< Dallas CRC over 0x01 and the first three X bytes
    SD_Z = 18, ///< zero
    SD_L = 19, ///< the X size
};

/// A built-in function, FN_LOG10 … FN_X; the selectors are CZSelectorNode.
class CZFuncNode : public CZParseNode {
public:
    CZFuncNode(FN_TYPE fn, std::vector<std::unique_ptr<CZParseNode>> args, CZParser* parser);
    int64_t GetValue(const uint8_t* x, std::size_t size) const override;

private:
    int64_t _Log10(const uint8_t* x, std::size_t size) const;
    int64_t _ByteListFunction(const uint8_t* x, std::size_t size) const;
    int64_t _Arg(std::size_t index, const uint8_t* x, std::size_t size) const;

    FN_TYPE m_nFn;
    std::vector<std::unique_ptr<CZParseNode>> m_Args;
    CZParser* m_pParser;
};
