// One deflate block in the making: the literals and matches gathered for it
// and their frequencies, and the writing of the block once it ends, as a
// stored, fixed-code or dynamic-code block, whichever zlib's sizing picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/bit_writer.h"
#include "deflate/huffman_tree.h"

namespace zerva {

struct DeflateBlock {
    // One entry per literal or match: distance 0 for a literal, whose byte
    // is in lengthOrLiteral; otherwise the match length minus 3.
    std::vector<uint16_t> distances;
    std::vector<uint8_t> lengthsOrLiterals;
    size_t symbolCount = 0;
    size_t matchCount = 0;
    size_t symbolLimit = 0;  // the block ends when this many are gathered

    HuffmanCode literalLengths;
    HuffmanCode distanceCodes;
    HuffmanCode codeLengths;
    HuffmanCode fixedLiteralLengths;
    HuffmanCode fixedDistances;
    HuffmanScratch scratch;
    bool fixedCodesOnly = false;  // the Fixed strategy
};

// Sizes the buffers for symbolLimit symbols a block, builds the fixed codes
// and starts an empty block.  Reuses the buffers' memory.
void prepareDeflateBlock(DeflateBlock& block, size_t symbolLimit, bool fixedCodesOnly);

// zlib's symbols a block for a memory level: 2^(memoryLevel + 6) - 1.
constexpr size_t zlibSymbolLimit(int memoryLevel) { return (size_t{1} << (memoryLevel + 6)) - 1; }
// GNU gzip's: 32767.
constexpr size_t kGzipSymbolLimit = 32767;

// GNU gzip's early end of a block, looked at above level 2 each time the
// count of symbols reaches a multiple of kGzipEstimateInterval: the block
// ends when fewer than half its symbols are matches and its estimated
// size (8 bits a symbol and 5 plus the extra bits a distance) is under
// half the inputBytes it covers.
constexpr size_t kGzipEstimateInterval = 4096;
bool gzipEstimateEndsBlock(const DeflateBlock& block, uint64_t inputBytes);

void startNextBlock(DeflateBlock& block);

// Each returns true when the block is full.
inline bool addLiteral(DeflateBlock& block, uint8_t byte) {
    block.distances[block.symbolCount] = 0;
    block.lengthsOrLiterals[block.symbolCount] = byte;
    ++block.symbolCount;
    block.literalLengths.frequency[byte]++;
    return block.symbolCount == block.symbolLimit;
}

inline bool addMatch(DeflateBlock& block, unsigned distance, unsigned length) {
    const unsigned lengthMinusMin = length - kMinMatch;
    block.distances[block.symbolCount] = static_cast<uint16_t>(distance);
    block.lengthsOrLiterals[block.symbolCount] = static_cast<uint8_t>(lengthMinusMin);
    ++block.symbolCount;
    ++block.matchCount;
    block.literalLengths.frequency[kLiteralCount + 1 + kLengthCodeTable[lengthMinusMin]]++;
    block.distanceCodes.frequency[distanceCodeByTable(distance - 1)]++;
    return block.symbolCount == block.symbolLimit;
}

// Writes the block and starts the next one.  `stored` is the block's input
// bytes, or nullptr when they have left the window (then the block
// cannot be stored).
void writeDeflateBlock(DeflateBlock& block, BitWriter& writer, const uint8_t* stored, size_t storedLength, bool last);

}  // namespace zerva
