// The byte layout of the WRT stream, shared by its writer and its reader:
// the marker bytes of the body, the flag bytes of the header and the ranks
// of the word codes (the dictionary files behind the header's tags are
// named in dictionary_names.h).
#pragma once

#include <cstdint>

namespace zerva {

// Body bytes with a fixed role.
constexpr int escapeByte = 6;         // the next byte is the byte itself
constexpr int reservedByte = 7;       // never written alone (always escaped)
constexpr int dropSpaceFlag = 8;      // the space just produced is not in the text
constexpr int breakFlag = 12;         // capitals end; one space after it is not in the text
constexpr int allCapitalsFlag = 14;   // what follows is in capitals
constexpr int firstCapitalFlag = 64;  // the next letter or word starts with a capital

// Word-code ranks: 0..79 end a code, 80..127 lead longer ones.
constexpr int32_t oneByteCodeCount = 80;
constexpr int32_t threeByteLeadRank = 112;
constexpr int32_t threeByteBlock = 2560;  // codes under one three-byte lead rank
constexpr int32_t twoByteCodeEnd = 3920;  // first code index with three bytes
constexpr int32_t codeRankCount = 128;

// The header starts with the 4-byte length; the trailer is 4 bytes.
constexpr int32_t lengthFieldSize = 4;
constexpr int32_t trailerSize = 4;
// The flag word a reader starts from before applying the header's bits.
constexpr int32_t readerBaseFlags = 0x4C5;

// The low two bits of the first flag byte as this program writes them;
// readers ignore them.
constexpr int writtenHeaderTag = 3;

// The two header flag bytes carrying bits of wrtFlags.
inline int flagByte1(int32_t flags) {
    return ((flags & 0x2) ? 0x80 : 0) | ((flags & 0x80) ? 0x40 : 0) | ((flags & 0x8) ? 0x10 : 0) |
           ((flags & 0x40) ? 0x08 : 0) | ((flags & 0x10) ? 0x04 : 0) | writtenHeaderTag;
}
inline int flagByte2(int32_t flags) { return ((flags & 0x4) ? 0x20 : 0) | ((flags & 0x1) ? 0x10 : 0); }

// The reader's flag word: 0x4C5 with each carried bit set or cleared.
inline int32_t flagsFromHeader(int byte1, int byte2) {
    int32_t flags = readerBaseFlags;
    auto carry = [&flags](bool on, int32_t bit) { flags = on ? (flags | bit) : (flags & ~bit); };
    carry(byte1 & 0x80, 0x2);
    carry(byte1 & 0x40, 0x80);
    carry(byte1 & 0x10, 0x8);
    carry(byte1 & 0x08, 0x40);
    carry(byte1 & 0x04, 0x10);
    carry(byte2 & 0x20, 0x4);
    carry(byte2 & 0x10, 0x1);
    return flags;
}

// The code ranks of word index `index` (words number from 1); returns the
// number of ranks (1 to 3) stored in ranks[0..].
inline int wordCodeRanks(int32_t index, int32_t ranks[3]) {
    int32_t i = index - 1;
    if (i < oneByteCodeCount) {
        ranks[0] = i;
        return 1;
    }
    if (i < twoByteCodeEnd) {
        ranks[0] = oneByteCodeCount + (i - oneByteCodeCount) / oneByteCodeCount;
        ranks[1] = (i - oneByteCodeCount) % oneByteCodeCount;
        return 2;
    }
    int32_t j = i - twoByteCodeEnd;
    ranks[0] = threeByteLeadRank + j / threeByteBlock;
    ranks[1] = oneByteCodeCount + (j % threeByteBlock) / oneByteCodeCount;
    ranks[2] = j % oneByteCodeCount;
    return 3;
}

}  // namespace zerva
