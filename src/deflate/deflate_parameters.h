// The parameters that decide a deflate encoder's output bit for bit: the
// level (its search limits and whether it matches lazily), the window and
// hash-table sizes, the strategy, and the flavour whose rules end blocks.
// Values and meanings are zlib's; the gzip flavour is GNU gzip's deflate.
#pragma once

#include <cstdint>

namespace zerva {

enum class DeflateStrategy : uint8_t {
    Default = 0,
    Filtered = 1,     // lazy matches of up to 5 bytes are taken as literals
    HuffmanOnly = 2,  // literals only
    Rle = 3,          // matches at distance 1 only
    Fixed = 4,        // fixed Huffman codes whatever the data
};

// Whose rules end the blocks.  Zlib: a block ends when its symbol buffer
// of 2^(memoryLevel + 6) - 1 entries fills.  Gzip (GNU gzip's deflate, a
// window of 15 bits and a hash of memory level 8 only, the Default
// strategy): a block ends at 32767 symbols, or, above level 2, at a
// multiple of 4096 symbols when its estimated size shows it compresses well.
enum class DeflateFlavour : uint8_t { Zlib = 0, Gzip = 1 };

constexpr int kMinDeflateLevel = 1;
constexpr int kMaxDeflateLevel = 9;
constexpr int kMinWindowBits = 9;
constexpr int kMaxWindowBits = 15;
constexpr int kMinMemoryLevel = 1;
constexpr int kMaxMemoryLevel = 9;

struct DeflateParameters {
    int level = 6;
    // 8 is accepted and works as 9, as zlib makes of it for zlib streams
    // (it refuses 8 for raw deflate).
    int windowBits = 15;
    int memoryLevel = 8;
    DeflateStrategy strategy = DeflateStrategy::Default;
    DeflateFlavour flavour = DeflateFlavour::Zlib;
};

constexpr bool operator==(const DeflateParameters& a, const DeflateParameters& b) {
    return a.level == b.level && a.windowBits == b.windowBits && a.memoryLevel == b.memoryLevel &&
           a.strategy == b.strategy && a.flavour == b.flavour;
}
constexpr bool operator!=(const DeflateParameters& a, const DeflateParameters& b) { return !(a == b); }

constexpr int kGzipWindowBits = 15;
constexpr int kGzipMemoryLevel = 8;

// The gzip flavour exists only in GNU gzip's one configuration.
constexpr bool flavourFitsParameters(const DeflateParameters& p) {
    if (p.flavour == DeflateFlavour::Zlib) return true;
    return p.flavour == DeflateFlavour::Gzip && p.windowBits == kGzipWindowBits &&
           p.memoryLevel == kGzipMemoryLevel && p.strategy == DeflateStrategy::Default;
}

constexpr bool deflateParametersAreValid(const DeflateParameters& p) {
    return flavourFitsParameters(p) && p.level >= kMinDeflateLevel && p.level <= kMaxDeflateLevel && p.windowBits >= kMinWindowBits - 1 &&
           p.windowBits <= kMaxWindowBits && p.memoryLevel >= kMinMemoryLevel && p.memoryLevel <= kMaxMemoryLevel &&
           static_cast<int>(p.strategy) <= static_cast<int>(DeflateStrategy::Fixed);
}

// The window size in bits the encoder works with (8 taken as 9).
constexpr int effectiveWindowBits(const DeflateParameters& p) {
    return p.windowBits < kMinWindowBits ? kMinWindowBits : p.windowBits;
}

}  // namespace zerva
