// A small reader of one deflate block (RFC 1951, 3.2): the code lengths of
// a dynamic block, canonical decoding one bit at a time, and the counts of
// the block's symbols.  Only the first block is read, and only to be sized.
#include "deflate/first_block_shape.h"

#include <array>

#include "deflate/deflate_symbols.h"

namespace zerva {
namespace {

// Decodes the first deflate block far enough to count its symbols and find its farthest distance,
// without producing any output bytes. One BitReader is passed by reference through every step, so
// the header, code tables and symbols must be read in stream order. Dynamic blocks send their code
// lengths through makeDecodingCode, fixed blocks use tables built at compile time, and both then
// share readSymbols. Running out of data sets a flag that stays set, which lets callers do several
// reads before checking it.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t bitPosition = 0;
    bool overrun = false;
};

uint32_t readBits(BitReader& reader, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        const size_t byte = reader.bitPosition >> 3;
        if (byte >= reader.size) {
            reader.overrun = true;
            return 0;
        }
        // Bits come least significant first: reading 3 bits from the start of byte 0x16 (binary
        // 00010110) gives 0, 1, 1 and so the value 6.
        value |= static_cast<uint32_t>((reader.data[byte] >> (reader.bitPosition & 7)) & 1u) << i;
        ++reader.bitPosition;
    }
    return value;
}

// A canonical code for decoding: how many codes each length has and the
// symbols sorted by code.
struct DecodingCode {
    // count[0] holds the unused symbols; decoding starts at length 1 and passes over it.
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    std::array<uint16_t, kFixedLiteralLengthCodes> symbol{};
};

// False when the lengths are over-subscribed (more codes than bits allow),
// or incomplete when a complete code is required.
bool makeDecodingCode(DecodingCode& code, const uint8_t* lengths, unsigned symbols, bool mustBeComplete) {
    code.count.fill(0);
    for (unsigned s = 0; s < symbols; ++s) code.count[lengths[s]]++;
    // left is the number of codes still free at each length. Lengths 1, 2, 2 give 2-1=1, then
    // 2-2=0, a complete code; lengths 1, 1, 1 give 2-3=-1 and are refused.
    int left = 1;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        left = (left << 1) - code.count[bits];
        if (left < 0) return false;
    }
    if (mustBeComplete && left != 0) return false;
    // offset[n] is where the symbols of length n start in code.symbol. The extra element is needed
    // because the loop writes offset[bits + 1] up to index 16.
    std::array<uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits)
        offset[bits + 1] = static_cast<uint16_t>(offset[bits] + code.count[bits]);
    // Going through symbols in ascending order keeps them sorted within each length, which is the
    // order canonical codes are given out in.
    for (unsigned s = 0; s < symbols; ++s) {
        if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    return true;
}

// The next symbol, or -1 when the bits form no code.
int decodeSymbol(BitReader& reader, const DecodingCode& code) {
    int value = 0;
    int first = 0;
    int index = 0;
    // first is the lowest code of the current length and index the position of its symbol. With
    // lengths 2, 1, 3, 3 the sorted symbols are 1, 0, 2, 3; bits 1, 1, 0 miss at lengths 1 and 2,
    // then reach value 6, first 6, index 2, and so symbol 2.
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        value |= static_cast<int>(readBits(reader, 1));
        if (reader.overrun) return -1;
        const int count = code.count[bits];
        if (value - count < first) return code.symbol[static_cast<size_t>(index + value - first)];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return -1;
}

// The fixed codes' decoding tables, made at compile time: literal/lengths
// by code order are 256..279 (7 bits), 0..143 and 280..287 (8), 144..255 (9).
struct FixedDecoding {
    DecodingCode literals;
    DecodingCode distances;
};

// Does at compile time what makeDecodingCode does at run time: counts per length, then symbols by
// length and value.
constexpr FixedDecoding makeFixedDecoding() {
    FixedDecoding fixed{};
    for (unsigned s = 0; s < kFixedLiteralLengthCodes; ++s) fixed.literals.count[fixedLiteralLengthBits(s)]++;
    unsigned next = 0;
    for (unsigned bits = 7; bits <= 9; ++bits) {
        for (unsigned s = 0; s < kFixedLiteralLengthCodes; ++s) {
            if (fixedLiteralLengthBits(s) == bits) fixed.literals.symbol[next++] = static_cast<uint16_t>(s);
        }
    }
    // 30 of the 32 possible 5-bit codes are filled; the two left over match nothing in
    // decodeSymbol and end as -1.
    fixed.distances.count[kFixedDistanceBits] = kDistanceCodes;
    for (unsigned s = 0; s < kDistanceCodes; ++s) fixed.distances.symbol[s] = static_cast<uint16_t>(s);
    return fixed;
}
constexpr FixedDecoding kFixedDecoding = makeFixedDecoding();

bool readDynamicCodes(BitReader& reader, DecodingCode& literals, DecodingCode& distances) {
    const unsigned literalCount = readBits(reader, 5) + kLiteralCount + 1;
    const unsigned distanceCount = readBits(reader, 5) + 1;
    const unsigned codeLengthCount = readBits(reader, 4) + 4;
    // These limits also keep the two counts within the 316 elements of the lengths array below.
    if (reader.overrun || literalCount > kLiteralLengthCodes || distanceCount > kDistanceCodes) return false;
    std::array<uint8_t, kCodeLengthCodes> codeLengthLengths{};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
        // Lengths arrive in kCodeLengthOrder, and those not sent stay 0, meaning unused.
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(reader, 3));
    }
    DecodingCode codeLengths;
    if (reader.overrun || !makeDecodingCode(codeLengths, codeLengthLengths.data(), kCodeLengthCodes, true)) {
        return false;
    }

    // Both alphabets share one array because a repeat may run from the literal/length part into
    // the distance part.
    std::array<uint8_t, kLiteralLengthCodes + kDistanceCodes> lengths{};
    unsigned filled = 0;
    while (filled < literalCount + distanceCount) {
        const int symbol = decodeSymbol(reader, codeLengths);
        if (symbol < 0) return false;
        if (symbol < static_cast<int>(kRepeatPrevious)) {
            lengths[filled++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        unsigned times;
        if (symbol == static_cast<int>(kRepeatPrevious)) {
            // A repeat of the previous length needs one before it; without this check the index
            // below would wrap around.
            if (filled == 0) return false;
            repeated = lengths[filled - 1];
            times = 3 + readBits(reader, 2);
        } else if (symbol == static_cast<int>(kRepeatZero)) {
            times = 3 + readBits(reader, 3);
        } else {
            times = 11 + readBits(reader, 7);
        }
        // Checked before the copy, so a long run can't write past the announced total.
        if (reader.overrun || filled + times > literalCount + distanceCount) return false;
        while (times-- > 0) lengths[filled++] = repeated;
    }
    // Without a code for the end symbol the block could never end.
    if (lengths[kEndOfBlock] == 0) return false;
    // Incomplete codes pass here, so a block of literals alone may have a distance code with no
    // symbols.
    return makeDecodingCode(literals, lengths.data(), literalCount, false) &&
           makeDecodingCode(distances, lengths.data() + literalCount, distanceCount, false);
}

// Stopped means valid up to the limit: readFirstBlockShape counts it as undecoded, while
// firstBlockCanStart accepts it.
enum class SymbolsRead : uint8_t { ToTheEnd, Stopped, Invalid };

// Reads symbols up to the end code, or until `stopAfter` of them are read;
// a distance before the block's first byte is invalid (it is the stream's
// first block).
SymbolsRead readSymbols(BitReader& reader, const DecodingCode& literals, const DecodingCode& distances,
                        uint32_t stopAfter, FirstBlockShape& shape) {
    uint64_t inflated = 0;
    for (;;) {
        const int symbol = decodeSymbol(reader, literals);
        if (symbol < 0) return SymbolsRead::Invalid;
        if (symbol == static_cast<int>(kEndOfBlock)) return SymbolsRead::ToTheEnd;
        // Tested after the end code, so a block with exactly stopAfter symbols still counts as
        // read to the end.
        if (shape.symbols == stopAfter) return SymbolsRead::Stopped;
        ++shape.symbols;
        if (symbol < static_cast<int>(kEndOfBlock)) {
            ++inflated;
            continue;
        }
        const unsigned lengthCode = static_cast<unsigned>(symbol) - (kLiteralCount + 1);
        // The fixed code also has symbols 286 and 287, which would index past the length tables.
        if (lengthCode >= kLengthCodeCount) return SymbolsRead::Invalid;
        // Symbol 265 is length code 8, with base 8 and one extra bit, so the length is 11 or 12.
        const uint32_t length = kLengthBases[lengthCode] + readBits(reader, kLengthExtraBits[lengthCode]) + kMinMatch;
        const int distanceCode = decodeSymbol(reader, distances);
        if (distanceCode < 0 || distanceCode >= static_cast<int>(kDistanceCodes)) return SymbolsRead::Invalid;
        const unsigned code = static_cast<unsigned>(distanceCode);
        const uint32_t distance = kDistanceBases[code] + readBits(reader, kDistanceExtraBits[code]) + 1u;
        // Catches extra bits that ran past the data, since readBits returned 0 for them. The
        // distance is compared with the bytes before this match; its own length is added
        // afterwards.
        if (reader.overrun || distance > inflated) return SymbolsRead::Invalid;
        if (distance > shape.maxDistance) shape.maxDistance = distance;
        inflated += length;
    }
}

bool storedLengthsAgree(BitReader& reader) {
    // Stored lengths start on a byte boundary: after the 3 header bits, position 3 becomes 8.
    reader.bitPosition = (reader.bitPosition + 7) & ~size_t{7};
    const uint32_t length = readBits(reader, 16);
    const uint32_t complement = readBits(reader, 16);
    return !reader.overrun && length == (~complement & 0xFFFFu);
}

// Reads the block's header and symbols; the result says how far it got.
SymbolsRead readFirstBlock(const uint8_t* data, size_t size, uint32_t stopAfter, FirstBlockShape& shape) {
    BitReader reader{data, size};
    shape.last = readBits(reader, 1) != 0;
    shape.type = readBits(reader, 2);
    // Type 3 is reserved in deflate.
    if (reader.overrun || shape.type == 3) return SymbolsRead::Invalid;
    if (shape.type == 0) return storedLengthsAgree(reader) ? SymbolsRead::ToTheEnd : SymbolsRead::Invalid;
    if (shape.type == 1)
        return readSymbols(reader, kFixedDecoding.literals, kFixedDecoding.distances, stopAfter, shape);
    DecodingCode literals;
    DecodingCode distances;
    if (!readDynamicCodes(reader, literals, distances)) return SymbolsRead::Invalid;
    return readSymbols(reader, literals, distances, stopAfter, shape);
}

}  // namespace

FirstBlockShape readFirstBlockShape(const uint8_t* data, size_t size, uint32_t maxSymbols) {
    FirstBlockShape shape;
    // The other fields keep what was read before a failure or stop, so they describe the whole
    // block only when decoded is true.
    shape.decoded = readFirstBlock(data, size, maxSymbols, shape) == SymbolsRead::ToTheEnd;
    return shape;
}

bool firstBlockCanStart(const uint8_t* data, size_t size, uint32_t symbolsChecked) {
    FirstBlockShape shape;
    return readFirstBlock(data, size, symbolsChecked, shape) != SymbolsRead::Invalid;
}

}  // namespace zerva
