// The parse of the encoder: greedy matching for levels 1 to 3, lazy
// matching for 4 to 9, runs only for the Rle strategy and literals only for
// HuffmanOnly, each ending blocks where zlib (or, in the gzip flavour, GNU
// gzip) ends them.
#include "deflate/deflate_encoder.h"

#include <algorithm>
#include <cstring>

#include "deflate/match_finder.h"

namespace zerva {
namespace {

constexpr uint32_t kLongestFilteredMatch = 5;
constexpr int kLastLevelWithoutEstimate = 2;

constexpr LevelLimits kLevelLimits[kMaxDeflateLevel + 1] = {
    {0, 0, 0, 0, false},        {4, 4, 8, 4, false},        {4, 5, 16, 8, false},    {4, 6, 32, 32, false},
    {4, 4, 16, 16, true},       {8, 16, 32, 32, true},      {8, 16, 128, 128, true}, {8, 32, 128, 256, true},
    {32, 128, 258, 1024, true}, {32, 258, 258, 4096, true},
};

bool usesHashChains(DeflateStrategy strategy) {
    return strategy != DeflateStrategy::HuffmanOnly && strategy != DeflateStrategy::Rle;
}

void prepareEncoder(DeflateEncoder& e, const uint8_t* data, size_t size, const DeflateParameters& p,
                    std::vector<uint8_t>& out) {
    e.parameters = p;
    e.limits = kLevelLimits[p.level];
    const int windowBits = effectiveWindowBits(p);
    e.windowSize = uint32_t{1} << windowBits;
    e.windowMask = e.windowSize - 1;
    e.maxDistance = e.windowSize - kMinLookahead;
    const uint32_t hashBits = static_cast<uint32_t>(p.memoryLevel) + 7;
    e.hashMask = (uint32_t{1} << hashBits) - 1;
    e.hashShift = (hashBits + kMinMatch - 1) / kMinMatch;
    const bool gzip = p.flavour == DeflateFlavour::Gzip;
    e.gzipWindowRules = gzip;
    e.inputEnded = false;
    e.lastSearchPosition = 2 * e.windowSize - kMinLookahead;
    if (gzip) {
        e.window.assign(2 * size_t{e.windowSize} + kMaxMatch, 0);
    } else {
        e.window.resize(2 * size_t{e.windowSize});
    }
    if (usesHashChains(p.strategy)) {
        e.head.assign(size_t{1} << hashBits, static_cast<uint16_t>(kNoPosition));
        e.prev.resize(e.windowSize);
    }
    prepareDeflateBlock(e.block, gzip ? kGzipSymbolLimit : zlibSymbolLimit(p.memoryLevel),
                        p.strategy == DeflateStrategy::Fixed);
    e.gzipEstimate = gzip && p.level > kLastLevelWithoutEstimate;
    out.clear();
    out.reserve(size + size / 8 + 64);
    startBitWriter(e.writer, out);
    e.input = data;
    e.inputLeft = size;
    e.position = 0;
    e.lookahead = 0;
    e.blockStart = 0;
    e.matchStart = 0;
    e.matchLength = kMinMatch - 1;
    e.previousMatch = 0;
    e.previousLength = kMinMatch - 1;
    e.matchPending = false;
    e.checkedBytes = 0;
    e.mismatched = false;
}

// Compares the bytes written since the last check with the expected ones.
void checkAgainstExpected(DeflateEncoder& e) {
    if (e.expected == nullptr) return;
    const std::vector<uint8_t>& out = *e.writer.out;
    if (out.size() > e.expectedSize ||
        std::memcmp(out.data() + e.checkedBytes, e.expected + e.checkedBytes, out.size() - e.checkedBytes) != 0) {
        e.mismatched = true;
    }
    e.checkedBytes = out.size();
}

// Whether the block ends after the symbol just added at the current
// position: it is full, or the gzip flavour's estimate ends it.
inline bool blockEnds(const DeflateEncoder& e, bool full) {
    if (full) return true;
    if (!e.gzipEstimate || e.block.symbolCount % kGzipEstimateInterval != 0) return false;
    return gzipEstimateEndsBlock(e.block, static_cast<uint64_t>(static_cast<int64_t>(e.position) - e.blockStart));
}

// Ends the block at the current position.  Returns false when the output
// has left the expected bytes.
bool endBlock(DeflateEncoder& e, bool last) {
    const uint8_t* stored = e.blockStart >= 0 ? e.window.data() + e.blockStart : nullptr;
    const size_t storedLength = static_cast<size_t>(static_cast<int64_t>(e.position) - e.blockStart);
    writeDeflateBlock(e.block, e.writer, stored, storedLength, last);
    e.blockStart = e.position;
    checkAgainstExpected(e);
    return !e.mismatched;
}

// Levels 1 to 3: each match is taken as found; the strings inside a match
// are hashed only when it is at most lazyLength long.
bool parseGreedy(DeflateEncoder& e) {
    for (;;) {
        if (e.lookahead < kMinLookahead) {
            fillWindow(e, true);
            if (e.lookahead == 0) break;
        }
        uint32_t chainHead = kNoPosition;
        if (e.lookahead >= kMinMatch) chainHead = insertString(e, e.position);
        if (chainHead != kNoPosition && e.position - chainHead <= e.maxDistance &&
            e.position <= e.lastSearchPosition) {
            e.matchLength = longestMatch(e, chainHead);
        }
        bool full;
        if (e.matchLength >= kMinMatch) {
            full = blockEnds(e, addMatch(e.block, e.position - e.matchStart, e.matchLength));
            e.lookahead -= e.matchLength;
            if (e.matchLength <= e.limits.lazyLength && e.lookahead >= kMinMatch) {
                --e.matchLength;
                do {
                    ++e.position;
                    insertString(e, e.position);
                } while (--e.matchLength != 0);
                ++e.position;
            } else {
                e.position += e.matchLength;
                e.matchLength = 0;
            }
        } else {
            full = blockEnds(e, addLiteral(e.block, e.window[e.position]));
            --e.lookahead;
            ++e.position;
        }
        if (full && !endBlock(e, false)) return false;
    }
    return endBlock(e, true);
}

// A short match that the level does not keep: Filtered drops those of up to
// 5 bytes, every level drops 3-byte ones from further than 4096 back.
bool dropShortMatch(const DeflateEncoder& e) {
    if (e.matchLength > kLongestFilteredMatch) return false;
    if (e.parameters.strategy == DeflateStrategy::Filtered) return true;
    return e.matchLength == kMinMatch && e.position - e.matchStart > kTooFarForShortMatch;
}

// Emits the match found at the previous position and hashes the strings it
// covers (all but the last two when the input ends within reach).
bool emitPreviousMatch(DeflateEncoder& e) {
    const uint32_t lastHashable = e.position + e.lookahead - kMinMatch;
    const bool full = blockEnds(e, addMatch(e.block, e.position - 1 - e.previousMatch, e.previousLength));
    e.lookahead -= e.previousLength - 1;
    uint32_t toInsert = e.previousLength - 2;
    do {
        if (++e.position <= lastHashable) insertString(e, e.position);
    } while (--toInsert != 0);
    e.matchPending = false;
    e.matchLength = kMinMatch - 1;
    ++e.position;
    return !full || endBlock(e, false);
}

// Levels 4 to 9: a match is kept only when the next position has none
// longer; the search is skipped after a match of lazyLength or more.
bool parseLazy(DeflateEncoder& e) {
    for (;;) {
        if (e.lookahead < kMinLookahead) {
            fillWindow(e, true);
            if (e.lookahead == 0) break;
        }
        uint32_t chainHead = kNoPosition;
        if (e.lookahead >= kMinMatch) chainHead = insertString(e, e.position);
        e.previousLength = e.matchLength;
        e.previousMatch = e.matchStart;
        e.matchLength = kMinMatch - 1;
        if (chainHead != kNoPosition && e.previousLength < e.limits.lazyLength &&
            e.position - chainHead <= e.maxDistance && e.position <= e.lastSearchPosition) {
            e.matchLength = longestMatch(e, chainHead);
            if (dropShortMatch(e)) e.matchLength = kMinMatch - 1;
        }
        if (e.previousLength >= kMinMatch && e.matchLength <= e.previousLength) {
            if (!emitPreviousMatch(e)) return false;
        } else if (e.matchPending) {
            const bool full = blockEnds(e, addLiteral(e.block, e.window[e.position - 1]));
            if (full && !endBlock(e, false)) return false;
            ++e.position;
            --e.lookahead;
        } else {
            e.matchPending = true;
            ++e.position;
            --e.lookahead;
        }
    }
    if (e.matchPending) {
        addLiteral(e.block, e.window[e.position - 1]);
        e.matchPending = false;
    }
    return endBlock(e, true);
}

// The length of the run of the previous byte from the current position.
uint32_t runLength(const DeflateEncoder& e) {
    const uint8_t* scan = e.window.data() + e.position;
    const uint8_t byte = scan[-1];
    const uint32_t longest = std::min<uint32_t>(e.lookahead, kMaxMatch);
    uint32_t length = 0;
    while (length < longest && scan[length] == byte) ++length;
    return length;
}

// Rle: matches at distance 1 only, found without hashing.
bool parseRuns(DeflateEncoder& e) {
    for (;;) {
        if (e.lookahead <= kMaxMatch) {
            fillWindow(e, false);
            if (e.lookahead == 0) break;
        }
        uint32_t length = 0;
        if (e.lookahead >= kMinMatch && e.position > 0) length = runLength(e);
        bool full;
        if (length >= kMinMatch) {
            full = addMatch(e.block, 1, length);
            e.lookahead -= length;
            e.position += length;
        } else {
            full = addLiteral(e.block, e.window[e.position]);
            --e.lookahead;
            ++e.position;
        }
        if (full && !endBlock(e, false)) return false;
    }
    return endBlock(e, true);
}

// HuffmanOnly: every byte a literal.
bool parseLiterals(DeflateEncoder& e) {
    for (;;) {
        if (e.lookahead == 0) {
            fillWindow(e, false);
            if (e.lookahead == 0) break;
        }
        const bool full = addLiteral(e.block, e.window[e.position]);
        --e.lookahead;
        ++e.position;
        if (full && !endBlock(e, false)) return false;
    }
    return endBlock(e, true);
}

DeflateResult runEncoder(DeflateEncoder& e, const uint8_t* data, size_t size, const DeflateParameters& p,
                         std::vector<uint8_t>& out) {
    if (!deflateParametersAreValid(p)) return DeflateResult::InvalidParameters;
    prepareEncoder(e, data, size, p, out);
    bool matched;
    if (p.strategy == DeflateStrategy::HuffmanOnly) {
        matched = parseLiterals(e);
    } else if (p.strategy == DeflateStrategy::Rle) {
        matched = parseRuns(e);
    } else if (e.limits.lazy) {
        matched = parseLazy(e);
    } else {
        matched = parseGreedy(e);
    }
    if (!matched) return DeflateResult::Mismatch;
    if (e.expected != nullptr && out.size() != e.expectedSize) return DeflateResult::Mismatch;
    return DeflateResult::Done;
}

}  // namespace

DeflateResult deflateRaw(DeflateEncoder& encoder, const uint8_t* data, size_t size, const DeflateParameters& p,
                         std::vector<uint8_t>& out) {
    encoder.expected = nullptr;
    encoder.expectedSize = 0;
    return runEncoder(encoder, data, size, p, out);
}

DeflateResult deflateMatchesStream(DeflateEncoder& encoder, const uint8_t* data, size_t size,
                                   const DeflateParameters& p, const uint8_t* expected, size_t expectedSize,
                                   std::vector<uint8_t>& scratch) {
    encoder.expected = expected;
    encoder.expectedSize = expectedSize;
    const DeflateResult result = runEncoder(encoder, data, size, p, scratch);
    encoder.expected = nullptr;
    return result;
}

}  // namespace zerva
