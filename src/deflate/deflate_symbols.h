// The alphabets of deflate (RFC 1951, 3.2.5): match lengths and distances
// as codes plus extra bits, the order in which code-length code lengths are
// sent, and the fixed Huffman code lengths of block type 1.
#pragma once

#include <array>
#include <cstdint>

namespace zerva {

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kLiteralCount = 256;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLengthCodeCount = 29;
constexpr unsigned kLiteralLengthCodes = kLiteralCount + 1 + kLengthCodeCount;  // 286
constexpr unsigned kFixedLiteralLengthCodes = 288;
constexpr unsigned kDistanceCodes = 30;
constexpr unsigned kCodeLengthCodes = 19;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLengthBits = 7;
constexpr unsigned kRepeatPrevious = 16;  // 3..6 copies of the previous length, 2 extra bits
constexpr unsigned kRepeatZero = 17;      // 3..10 zeros, 3 extra bits
constexpr unsigned kRepeatZeroLong = 18;  // 11..138 zeros, 7 extra bits

constexpr std::array<uint8_t, kLengthCodeCount> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, kDistanceCodes> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                        0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned floorLog2(unsigned value) {
    unsigned bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// The length code (0..28, sent as 257 + code) of a match length given as
// length - 3 (0..255); 258 has a code of its own.
constexpr unsigned lengthCodeOf(unsigned lengthMinusMin) {
    if (lengthMinusMin < 8) return lengthMinusMin;
    if (lengthMinusMin == kMaxMatch - kMinMatch) return kLengthCodeCount - 1;
    const unsigned bits = floorLog2(lengthMinusMin);
    return 4 * (bits - 1) + ((lengthMinusMin >> (bits - 2)) & 3);
}

// The distance code (0..29) of a distance given as distance - 1.
constexpr unsigned distanceCodeOf(unsigned distanceMinusOne) {
    if (distanceMinusOne < 4) return distanceMinusOne;
    const unsigned bits = floorLog2(distanceMinusOne);
    return 2 * bits + ((distanceMinusOne >> (bits - 1)) & 1);
}

constexpr std::array<uint16_t, kLengthCodeCount> makeLengthBases() {
    std::array<uint16_t, kLengthCodeCount> bases{};
    unsigned length = 0;
    for (unsigned code = 0; code + 1 < kLengthCodeCount; ++code) {
        bases[code] = static_cast<uint16_t>(length);
        length += 1u << kLengthExtraBits[code];
    }
    bases[kLengthCodeCount - 1] = kMaxMatch - kMinMatch;
    return bases;
}

constexpr std::array<uint16_t, kDistanceCodes> makeDistanceBases() {
    std::array<uint16_t, kDistanceCodes> bases{};
    unsigned distance = 0;
    for (unsigned code = 0; code < kDistanceCodes; ++code) {
        bases[code] = static_cast<uint16_t>(distance);
        distance += 1u << kDistanceExtraBits[code];
    }
    return bases;
}

// Lengths as length - 3 and distances as distance - 1 at each code's start.
constexpr std::array<uint16_t, kLengthCodeCount> kLengthBases = makeLengthBases();
constexpr std::array<uint16_t, kDistanceCodes> kDistanceBases = makeDistanceBases();

constexpr std::array<uint8_t, 256> makeLengthCodeTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(lengthCodeOf(i));
    return table;
}
constexpr std::array<uint8_t, 256> kLengthCodeTable = makeLengthCodeTable();

// Distance codes by table: distances - 1 below 256 directly, the others by
// their value shifted right by 7 (every code from 16 on spans a multiple of
// 128 distances).
constexpr unsigned kDistanceTableShift = 7;
constexpr std::array<uint8_t, 512> makeDistanceCodeTable() {
    std::array<uint8_t, 512> table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(distanceCodeOf(i));
    for (unsigned i = 256; i < 512; ++i)
        table[i] = static_cast<uint8_t>(distanceCodeOf((i - 256) << kDistanceTableShift));
    return table;
}
constexpr std::array<uint8_t, 512> kDistanceCodeTable = makeDistanceCodeTable();

inline unsigned distanceCodeByTable(unsigned distanceMinusOne) {
    return distanceMinusOne < 256 ? kDistanceCodeTable[distanceMinusOne]
                                  : kDistanceCodeTable[256 + (distanceMinusOne >> kDistanceTableShift)];
}

// The code lengths of the fixed codes (RFC 1951, 3.2.6).
constexpr uint8_t fixedLiteralLengthBits(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
constexpr uint8_t kFixedDistanceBits = 5;

}  // namespace zerva
