// A small reader of one deflate block (RFC 1951, 3.2): the code lengths of
// a dynamic block, canonical decoding one bit at a time, and the counts of
// the block's symbols.  Only the first block is read, and only to be sized.
#include "deflate/first_block_shape.h"

#include <array>

#include "deflate/deflate_symbols.h"

namespace zerva {
namespace {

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
        value |= static_cast<uint32_t>((reader.data[byte] >> (reader.bitPosition & 7)) & 1u) << i;
        ++reader.bitPosition;
    }
    return value;
}

// A canonical code for decoding: how many codes each length has and the
// symbols sorted by code.
struct DecodingCode {
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    std::array<uint16_t, kFixedLiteralLengthCodes> symbol{};
};

// False when the lengths are over-subscribed (more codes than bits allow).
bool makeDecodingCode(DecodingCode& code, const uint8_t* lengths, unsigned symbols) {
    code.count.fill(0);
    for (unsigned s = 0; s < symbols; ++s) code.count[lengths[s]]++;
    int left = 1;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        left = (left << 1) - code.count[bits];
        if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) offset[bits + 1] = static_cast<uint16_t>(offset[bits] + code.count[bits]);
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

bool readFixedCodes(DecodingCode& literals, DecodingCode& distances) {
    std::array<uint8_t, kFixedLiteralLengthCodes> lengths{};
    for (unsigned s = 0; s < kFixedLiteralLengthCodes; ++s) lengths[s] = fixedLiteralLengthBits(s);
    std::array<uint8_t, kDistanceCodes> distanceLengths{};
    distanceLengths.fill(kFixedDistanceBits);
    return makeDecodingCode(literals, lengths.data(), kFixedLiteralLengthCodes) &&
           makeDecodingCode(distances, distanceLengths.data(), kDistanceCodes);
}

bool readDynamicCodes(BitReader& reader, DecodingCode& literals, DecodingCode& distances) {
    const unsigned literalCount = readBits(reader, 5) + kLiteralCount + 1;
    const unsigned distanceCount = readBits(reader, 5) + 1;
    const unsigned codeLengthCount = readBits(reader, 4) + 4;
    if (reader.overrun || literalCount > kLiteralLengthCodes || distanceCount > kDistanceCodes) return false;
    std::array<uint8_t, kCodeLengthCodes> codeLengthLengths{};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(readBits(reader, 3));
    }
    DecodingCode codeLengths;
    if (reader.overrun || !makeDecodingCode(codeLengths, codeLengthLengths.data(), kCodeLengthCodes)) return false;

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
            if (filled == 0) return false;
            repeated = lengths[filled - 1];
            times = 3 + readBits(reader, 2);
        } else if (symbol == static_cast<int>(kRepeatZero)) {
            times = 3 + readBits(reader, 3);
        } else {
            times = 11 + readBits(reader, 7);
        }
        if (reader.overrun || filled + times > literalCount + distanceCount) return false;
        while (times-- > 0) lengths[filled++] = repeated;
    }
    if (lengths[kEndOfBlock] == 0) return false;
    return makeDecodingCode(literals, lengths.data(), literalCount) &&
           makeDecodingCode(distances, lengths.data() + literalCount, distanceCount);
}

bool readSymbols(BitReader& reader, const DecodingCode& literals, const DecodingCode& distances, uint32_t maxSymbols,
                 FirstBlockShape& shape) {
    for (;;) {
        const int symbol = decodeSymbol(reader, literals);
        if (symbol < 0) return false;
        if (symbol == static_cast<int>(kEndOfBlock)) return true;
        if (++shape.symbols > maxSymbols) return false;
        if (symbol < static_cast<int>(kEndOfBlock)) continue;
        const unsigned lengthCode = static_cast<unsigned>(symbol) - (kLiteralCount + 1);
        if (lengthCode >= kLengthCodeCount) return false;
        readBits(reader, kLengthExtraBits[lengthCode]);
        const int distanceCode = decodeSymbol(reader, distances);
        if (distanceCode < 0 || distanceCode >= static_cast<int>(kDistanceCodes)) return false;
        const unsigned code = static_cast<unsigned>(distanceCode);
        const uint32_t distance = kDistanceBases[code] + readBits(reader, kDistanceExtraBits[code]) + 1u;
        if (reader.overrun) return false;
        if (distance > shape.maxDistance) shape.maxDistance = distance;
    }
}

}  // namespace

FirstBlockShape readFirstBlockShape(const uint8_t* data, size_t size, uint32_t maxSymbols) {
    FirstBlockShape shape;
    BitReader reader{data, size};
    shape.last = readBits(reader, 1) != 0;
    shape.type = readBits(reader, 2);
    if (reader.overrun || shape.type == 3) return shape;
    if (shape.type == 0) {
        shape.decoded = true;
        return shape;
    }
    DecodingCode literals;
    DecodingCode distances;
    const bool codes = shape.type == 1 ? readFixedCodes(literals, distances)
                                       : readDynamicCodes(reader, literals, distances);
    if (!codes) return shape;
    shape.decoded = readSymbols(reader, literals, distances, maxSymbols, shape);
    return shape;
}

}  // namespace zerva
