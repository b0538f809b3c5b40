// Writing a deflate block: the trees are built and the code-length code is
// sized before the choice, so that the choice between stored, fixed and
// dynamic is made on the same bit counts zlib makes it on.
#include "deflate/deflate_block.h"

namespace zerva {
namespace {

// Turns the symbols gathered for one block into deflate bits. Between blocks the caller's symbols
// and their frequencies sit in DeflateBlock; writeDeflateBlock builds Huffman codes from those
// frequencies, adds up what each form would cost, writes the cheapest and clears the counts for
// the next block. prepareDeflateBlock has to run first, since it sizes the symbol buffers and
// makes the fixed codes. The run walk that counts code-length symbols is the same one that later
// writes them, so the computed size and the output agree.
constexpr unsigned kStoredBlock = 0;
constexpr unsigned kFixedBlock = 1;
constexpr unsigned kDynamicBlock = 2;
// One last-block bit and two type bits. The last bit goes out first, so the type is shifted left
// by one wherever a header is written.
constexpr unsigned kBlockHeaderBits = 3;
constexpr size_t kStoredLengthBytes = 4;         // LEN and NLEN
constexpr unsigned kCountFieldBits = 5 + 5 + 4;  // HLIT, HDIST, HCLEN
constexpr unsigned kCodeLengthBits = 3;
constexpr unsigned kMinCodeLengthCodesSent = 4;

// Shared by the alphabets below and by makeFixedCode, so costing and writing fixed codes start
// from the same lengths.
struct FixedLengthTables {
    uint8_t literalLengths[kFixedLiteralLengthCodes];
    uint8_t distances[kDistanceCodes];
};

constexpr FixedLengthTables makeFixedLengthTables() {
    FixedLengthTables tables{};
    for (unsigned symbol = 0; symbol < kFixedLiteralLengthCodes; ++symbol) {
        tables.literalLengths[symbol] = fixedLiteralLengthBits(symbol);
    }
    for (unsigned symbol = 0; symbol < kDistanceCodes; ++symbol) tables.distances[symbol] = kFixedDistanceBits;
    return tables;
}
constexpr FixedLengthTables kFixedLengths = makeFixedLengthTables();

const HuffmanAlphabet kLiteralLengthAlphabet = {kLiteralLengthCodes, kMaxCodeBits,
                                                kLiteralCount + 1,   kLengthExtraBits.data(),
                                                kLengthCodeCount,    kFixedLengths.literalLengths};
const HuffmanAlphabet kDistanceAlphabet = {kDistanceCodes, kMaxCodeBits,           0, kDistanceExtraBits.data(),
                                           kDistanceCodes, kFixedLengths.distances};
// The null pointer is the fixed lengths: deflate has no fixed form of the code-length code.
const HuffmanAlphabet kCodeLengthAlphabet = {
    kCodeLengthCodes, kMaxCodeLengthBits, 0, kCodeLengthExtraBits.data(), kCodeLengthCodes, nullptr};

void makeFixedCode(HuffmanCode& code, const uint8_t* lengths, unsigned symbols) {
    std::array<uint16_t, kMaxCodeBits + 1> lengthCount{};
    for (unsigned symbol = 0; symbol < symbols; ++symbol) {
        code.length[symbol] = lengths[symbol];
        lengthCount[lengths[symbol]]++;
    }
    // Length 0 marks a symbol without a code, which must not count when codes are assigned per
    // length.
    lengthCount[0] = 0;
    code.maxCode = static_cast<int>(symbols) - 1;
    assignCanonicalCodes(code, code.maxCode, lengthCount);
}

// writeBits sends the low bit first, while deflate sends a Huffman code from its top bit, so
// code.code must hold the bits already reversed.
inline void writeCode(BitWriter& writer, const HuffmanCode& code, unsigned symbol) {
    writeBits(writer, code.code[symbol], code.length[symbol]);
}

// How the lengths of one code are sent as code-length symbols: runs of a
// length by 16, runs of zeros by 17 and 18, the run limits zlib uses.  The
// visitor gets each symbol with its extra bits' value.
template <typename Visit>
void walkLengthRuns(const HuffmanCode& code, int maxCode, Visit visit) {
    // No length equals -1, so a first run of a nonzero length sends that length itself before
    // repeating it.
    int previous = -1;
    unsigned next = code.length[0];
    unsigned count = 0;
    unsigned maxCount = next == 0 ? 138 : 7;
    unsigned minCount = next == 0 ? 3 : 4;
    for (int symbol = 0; symbol <= maxCode; ++symbol) {
        const unsigned current = next;
        // The value past the end matches no length, which forces the final run out.
        next = symbol + 1 <= maxCode ? code.length[static_cast<unsigned>(symbol + 1)] : 0xFFFFu;
        // A run goes on until the length changes or the limit is reached. Nine lengths of 8 at the
        // start give 8, a repeat of six (extra 3), then two plain 8s, because the two left over
        // are below the minimum of 3.
        if (++count < maxCount && current == next) continue;
        if (count < minCount) {
            for (unsigned i = 0; i < count; ++i) visit(current, 0u);
        } else if (current != 0) {
            // Repeating copies the length sent before it, so a new length is sent once and taken
            // off the count. The minimum of 4 for this case leaves at least 3 to repeat.
            if (static_cast<int>(current) != previous) {
                visit(current, 0u);
                --count;
            }
            visit(kRepeatPrevious, count - 3);
        } else if (count <= 10) {
            visit(kRepeatZero, count - 3);
        } else {
            // Runs of 11 to 138 zeros become extra values 0 to 127.
            visit(kRepeatZeroLong, count - 11);
        }
        count = 0;
        previous = static_cast<int>(current);
        if (next == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (current == next) {
            // The run was split at its limit and goes on with the same length, so no plain copy is
            // needed first: 3 to 6 repeats fit one symbol.
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

unsigned repeatExtraBits(unsigned symbol) { return kCodeLengthExtraBits[symbol]; }

// Builds the code-length code of both codes, adds its cost to the counts
// and returns how many code-length code lengths are sent.
unsigned buildCodeLengthCode(DeflateBlock& block, BlockBitCounts& counts) {
    HuffmanCode& lengths = block.codeLengths;
    auto count = [&lengths](unsigned symbol, unsigned) { lengths.frequency[symbol]++; };
    // Needs both codes built already, as it reads their lengths and maxCode. Each is walked
    // separately, so no run crosses from one to the other.
    walkLengthRuns(block.literalLengths, block.literalLengths.maxCode, count);
    walkLengthRuns(block.distanceCodes, block.distanceCodes.maxCode, count);
    buildHuffmanCode(lengths, kCodeLengthAlphabet, block.scratch, counts);
    // Trailing zero lengths in the sending order are dropped, but not below four, the least the
    // 4-bit count field can express.
    unsigned sent = kCodeLengthCodes;
    while (sent > kMinCodeLengthCodesSent && lengths.length[kCodeLengthOrder[sent - 1]] == 0) --sent;
    // With 18 lengths sent this adds 3 * 18 + 14 = 68 bits; the block header is added by the
    // caller.
    counts.dynamicBits += kCodeLengthBits * static_cast<uint64_t>(sent) + kCountFieldBits;
    return sent;
}

void writeCodeDescription(const DeflateBlock& block, BitWriter& writer, unsigned codeLengthsSent) {
    const unsigned literalCodes = static_cast<unsigned>(block.literalLengths.maxCode + 1);
    const unsigned distanceCodes = static_cast<unsigned>(block.distanceCodes.maxCode + 1);
    // Cannot wrap: startNextBlock gives the end-of-block symbol a frequency of 1, so maxCode
    // reaches at least that symbol. The distance code likewise needs a maxCode of 0 or more, even
    // in a block without matches.
    writeBits(writer, literalCodes - (kLiteralCount + 1), 5);
    writeBits(writer, distanceCodes - 1, 5);
    writeBits(writer, codeLengthsSent - kMinCodeLengthCodesSent, 4);
    for (unsigned rank = 0; rank < codeLengthsSent; ++rank) {
        writeBits(writer, block.codeLengths.length[kCodeLengthOrder[rank]], kCodeLengthBits);
    }
    auto send = [&writer, &block](unsigned symbol, unsigned extra) {
        writeCode(writer, block.codeLengths, symbol);
        if (symbol >= kRepeatPrevious) writeBits(writer, extra, repeatExtraBits(symbol));
    };
    walkLengthRuns(block.literalLengths, block.literalLengths.maxCode, send);
    walkLengthRuns(block.distanceCodes, block.distanceCodes.maxCode, send);
}

void writeSymbols(const DeflateBlock& block, BitWriter& writer, const HuffmanCode& literalLengths,
                  const HuffmanCode& distances) {
    for (size_t i = 0; i < block.symbolCount; ++i) {
        const unsigned distance = block.distances[i];
        const unsigned value = block.lengthsOrLiterals[i];
        // Distance 0 marks a literal; otherwise value stands for a match length, in the form
        // kLengthCodeTable is indexed by.
        if (distance == 0) {
            writeCode(writer, literalLengths, value);
            continue;
        }
        const unsigned lengthCode = kLengthCodeTable[value];
        writeCode(writer, literalLengths, kLiteralCount + 1 + lengthCode);
        if (kLengthExtraBits[lengthCode] != 0)
            writeBits(writer, value - kLengthBases[lengthCode], kLengthExtraBits[lengthCode]);
        // The distance tables count from 0. Distance 8 becomes 7, which falls in code 5 with base
        // 6, so its one extra bit is 1.
        const unsigned distanceMinusOne = distance - 1;
        const unsigned distanceCode = distanceCodeByTable(distanceMinusOne);
        writeCode(writer, distances, distanceCode);
        if (kDistanceExtraBits[distanceCode] != 0) {
            writeBits(writer, distanceMinusOne - kDistanceBases[distanceCode], kDistanceExtraBits[distanceCode]);
        }
    }
    writeCode(writer, literalLengths, kEndOfBlock);
}

// storedLength must fit in 16 bits, because LEN is cut to that while all the bytes are copied. The
// two 16-bit fields keep the writer aligned, which writeAlignedBytes relies on as it bypasses the
// pending bits.
void writeStoredBlock(BitWriter& writer, const uint8_t* stored, size_t storedLength, bool last) {
    writeBits(writer, (kStoredBlock << 1) + (last ? 1u : 0u), kBlockHeaderBits);
    alignToByte(writer);
    const uint16_t length = static_cast<uint16_t>(storedLength);
    const uint16_t complement = static_cast<uint16_t>(~length);
    writeBits(writer, length, 16);
    writeBits(writer, complement, 16);
    writeAlignedBytes(writer, stored, storedLength);
}

}  // namespace

void startNextBlock(DeflateBlock& block) {
    for (unsigned i = 0; i < kLiteralLengthCodes; ++i) block.literalLengths.frequency[i] = 0;
    for (unsigned i = 0; i < kDistanceCodes; ++i) block.distanceCodes.frequency[i] = 0;
    for (unsigned i = 0; i < kCodeLengthCodes; ++i) block.codeLengths.frequency[i] = 0;
    // Each block ends with this symbol once, so it must have a code even though it is not among
    // the gathered symbols.
    block.literalLengths.frequency[kEndOfBlock] = 1;
    block.symbolCount = 0;
    block.matchCount = 0;
}

void prepareDeflateBlock(DeflateBlock& block, size_t symbolLimit, bool fixedCodesOnly) {
    block.symbolLimit = symbolLimit;
    block.distances.resize(block.symbolLimit);
    block.lengthsOrLiterals.resize(block.symbolLimit);
    block.fixedCodesOnly = fixedCodesOnly;
    // Made once here; startNextBlock leaves the fixed codes alone.
    makeFixedCode(block.fixedLiteralLengths, kFixedLengths.literalLengths, kFixedLiteralLengthCodes);
    makeFixedCode(block.fixedDistances, kFixedLengths.distances, kDistanceCodes);
    startNextBlock(block);
}

// Estimates 8 bits a symbol plus 5 and the extra bits for each distance. For 1000 symbols, 300 of
// them matches with 9 extra distance bits, that is 12200 bits or 1525 bytes; the block ends if
// inputBytes is at least 3052, as 300 is under half the symbols.
bool gzipEstimateEndsBlock(const DeflateBlock& block, uint64_t inputBytes) {
    uint64_t estimatedBits = uint64_t{block.symbolCount} * 8;
    for (unsigned code = 0; code < kDistanceCodes; ++code) {
        estimatedBits += uint64_t{block.distanceCodes.frequency[code]} * (5 + kDistanceExtraBits[code]);
    }
    const uint64_t estimatedBytes = estimatedBits >> 3;
    return block.matchCount < block.symbolCount / 2 && estimatedBytes < inputBytes / 2;
}

void writeDeflateBlock(DeflateBlock& block, BitWriter& writer, const uint8_t* stored, size_t storedLength, bool last) {
    BlockBitCounts counts;
    buildHuffmanCode(block.literalLengths, kLiteralLengthAlphabet, block.scratch, counts);
    buildHuffmanCode(block.distanceCodes, kDistanceAlphabet, block.scratch, counts);
    const unsigned codeLengthsSent = buildCodeLengthCode(block, counts);

    // Adding 7 rounds up to whole bytes: 100 bits and the header make 103, so 13 bytes.
    const uint64_t fixedBytes = (counts.fixedBits + kBlockHeaderBits + 7) >> 3;
    uint64_t bestBytes = (counts.dynamicBits + kBlockHeaderBits + 7) >> 3;
    // A tie goes to the fixed codes. With fixedCodesOnly the fixed size is taken even when larger,
    // which makes the equality test below choose that form.
    if (fixedBytes <= bestBytes || block.fixedCodesOnly) bestBytes = fixedBytes;

    const unsigned lastBit = last ? 1u : 0u;
    // A null stored means the input bytes are not at hand, which rules this form out. It wins
    // ties, and is tried even with fixedCodesOnly.
    if (stored != nullptr && storedLength + kStoredLengthBytes <= bestBytes) {
        writeStoredBlock(writer, stored, storedLength, last);
    } else if (bestBytes == fixedBytes) {
        writeBits(writer, (kFixedBlock << 1) + lastBit, kBlockHeaderBits);
        writeSymbols(block, writer, block.fixedLiteralLengths, block.fixedDistances);
    } else {
        writeBits(writer, (kDynamicBlock << 1) + lastBit, kBlockHeaderBits);
        writeCodeDescription(block, writer, codeLengthsSent);
        writeSymbols(block, writer, block.literalLengths, block.distanceCodes);
    }
    startNextBlock(block);
    // Other blocks may end inside a byte, since the next header follows directly; only the
    // stream's end is padded.
    if (last) alignToByte(writer);
}

}  // namespace zerva
