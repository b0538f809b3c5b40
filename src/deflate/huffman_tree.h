// Huffman code lengths and codes for one block's alphabet, built the way
// zlib builds them: a heap ordered by frequency and then by subtree depth,
// lengths over the limit folded back, canonical codes.  The output bytes
// depend on every tie this makes.
#pragma once

#include <array>
#include <cstdint>

#include "deflate/deflate_symbols.h"

namespace zerva {

// Room for the leaves of the largest alphabet and the inner nodes above them.
constexpr unsigned kHuffmanNodes = 2 * kLiteralLengthCodes + 1;

// One alphabet's frequencies in, its code lengths and codes out.  Nodes from
// `symbols` up are the inner nodes of the tree.
struct HuffmanCode {
    std::array<uint32_t, kHuffmanNodes> frequency{};
    std::array<uint16_t, kHuffmanNodes> parent{};
    std::array<uint8_t, kHuffmanNodes> length{};
    std::array<uint16_t, kHuffmanNodes> code{};
    int maxCode = -1;  // the highest symbol with a code
};

// What an alphabet is: its size, its longest allowed code, the symbols from
// which extra bits follow and their counts, and the fixed code lengths it
// is compared with (none for the code-length alphabet).
struct HuffmanAlphabet {
    unsigned symbols;
    unsigned maxLength;
    unsigned extraBase;
    const uint8_t* extraBits;
    unsigned extraCount;
    const uint8_t* fixedLengths;  // nullptr: no fixed code
};

// The work space of the tree building, kept between blocks.
struct HuffmanScratch {
    std::array<uint16_t, kHuffmanNodes> heap{};
    std::array<uint16_t, kHuffmanNodes> depth{};
    std::array<uint16_t, kMaxCodeBits + 1> lengthCount{};
    unsigned heapLength = 0;
    unsigned heapMax = 0;
};

// The bit counts of a block being sized: with its own codes (trees not
// included until the code-length code is built) and with the fixed codes.
struct BlockBitCounts {
    uint64_t dynamicBits = 0;
    uint64_t fixedBits = 0;
};

// Builds the code of `code.frequency` over the alphabet, adds what the
// symbols cost to `counts` and sets lengths, codes and maxCode.  Forces at
// least two symbols to have codes, as zlib does.
void buildHuffmanCode(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch,
                      BlockBitCounts& counts);

// Canonical codes (bit-reversed, for the least-significant-first writer) of
// the lengths of symbols 0..maxCode, given how many codes each length has.
void assignCanonicalCodes(HuffmanCode& code, int maxCode, const std::array<uint16_t, kMaxCodeBits + 1>& lengthCount);

uint16_t reverseBits(uint32_t value, unsigned count);

}  // namespace zerva
