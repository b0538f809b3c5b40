// The reproduction search's candidate order and its budget.  Levels 1 to 3
// ignore Filtered, Rle and HuffmanOnly ignore the level, and Fixed makes
// only fixed-code or stored blocks: such sets are not tried twice.  The
// gzip flavour's sets come after zlib's, but for a gzip member whose first
// block zlib's common memory level cannot end, -9 and -6 come first.
#include "deflate/stream_reproduction.h"

#include "deflate/match_finder.h"

namespace zerva {
namespace {

constexpr int kCommonWindowBits = 15;
constexpr int kCommonMemoryLevel = 8;
constexpr unsigned kFixedBlockType = 1;
constexpr unsigned kStoredBlockType = 0;
constexpr uint64_t kWorkPerCandidate = 256;  // what starting a candidate costs, in parsed bytes

// The smallest window bits from which larger windows give the same output
// for this input size: no distance reaches the limit and nothing slides.
int smallestEquivalentWindow(size_t inflatedSize) {
    for (int bits = kMinWindowBits; bits < kCommonWindowBits; ++bits) {
        if (inflatedSize + kMinLookahead <= (size_t{1} << bits) + 1) return bits;
    }
    return kCommonWindowBits;
}

// Window bits in the order tried: 15 first, then those below the smallest
// equivalent one, largest first, down to the smallest whose distance limit
// reaches the first block's farthest distance.
std::vector<int> windowsToTry(size_t inflatedSize, uint32_t maxDistance) {
    std::vector<int> windows = {kCommonWindowBits};
    for (int bits = smallestEquivalentWindow(inflatedSize) - 1; bits >= kMinWindowBits; --bits) {
        if ((uint32_t{1} << bits) - kMinLookahead < maxDistance) break;
        windows.push_back(bits);
    }
    return windows;
}

uint32_t symbolLimit(int memoryLevel) { return static_cast<uint32_t>(zlibSymbolLimit(memoryLevel)); }

// Whether zlib with this memory level ends the first block where it ends: a
// block that is not the last is ended by its symbol buffer filling up.
bool memoryLevelFits(int memoryLevel, const FirstBlockShape& first) {
    if (first.type == kStoredBlockType) return true;
    return first.last ? first.symbols <= symbolLimit(memoryLevel) : first.symbols == symbolLimit(memoryLevel);
}

// Whether GNU gzip at this level ends the first block where it ends: at a
// full buffer, or above level 2 at a multiple of the estimate's interval.
bool gzipLevelFits(int level, const FirstBlockShape& first) {
    if (first.type == kStoredBlockType) return true;
    if (first.last) return first.symbols <= kGzipSymbolLimit;
    if (first.symbols == kGzipSymbolLimit) return true;
    return level > 2 && first.symbols != 0 && first.symbols % kGzipEstimateInterval == 0;
}

void addUnique(std::vector<DeflateParameters>& out, const DeflateParameters& p) {
    for (const DeflateParameters& existing : out) {
        if (existing == p) return;
    }
    out.push_back(p);
}

void addGrid(std::vector<DeflateParameters>& out, const std::vector<int>& levels, const std::vector<int>& windows,
             const FirstBlockShape& first, DeflateStrategy strategy) {
    for (int memory : {kCommonMemoryLevel, 9, 7, 6, 5, 4, 3, 2, 1}) {
        if (!memoryLevelFits(memory, first)) continue;
        for (int window : windows) {
            for (int level : levels) addUnique(out, {level, window, memory, strategy});
        }
    }
}

void addGzipLevels(std::vector<DeflateParameters>& out, const std::vector<int>& levels, const FirstBlockShape& first) {
    for (int level : levels) {
        if (!gzipLevelFits(level, first)) continue;
        addUnique(out, {level, kGzipWindowBits, kGzipMemoryLevel, DeflateStrategy::Default, DeflateFlavour::Gzip});
    }
}

uint64_t workBudget(const ReproductionLimits& limits, size_t inflatedSize) {
    return limits.workAllowance + limits.workPerInflatedByte * uint64_t{inflatedSize};
}

}  // namespace

void listReproductionCandidates(size_t inflatedSize, const FirstBlockShape& first, DeflateFlavour likely,
                                std::vector<DeflateParameters>& out) {
    out.clear();
    if (!first.decoded) return;
    const std::vector<int> allLevels = {9, 6, 1, 2, 3, 4, 5, 7, 8};
    const std::vector<int> lazyLevels = {9, 6, 4, 5, 7, 8};
    const std::vector<int> windows = windowsToTry(inflatedSize, first.maxDistance);
    if (likely == DeflateFlavour::Gzip && !memoryLevelFits(kCommonMemoryLevel, first)) {
        addGzipLevels(out, {9, 6}, first);
    }
    if (memoryLevelFits(kCommonMemoryLevel, first)) {
        for (int level : allLevels)
            addUnique(out, {level, kCommonWindowBits, kCommonMemoryLevel, DeflateStrategy::Default});
    }
    addGrid(out, allLevels, windows, first, DeflateStrategy::Default);
    addGrid(out, lazyLevels, windows, first, DeflateStrategy::Filtered);
    addGrid(out, {kMinDeflateLevel}, windows, first, DeflateStrategy::Rle);
    addGrid(out, {kMinDeflateLevel}, windows, first, DeflateStrategy::HuffmanOnly);
    if (first.type == kFixedBlockType || first.type == kStoredBlockType) {
        addGrid(out, allLevels, windows, first, DeflateStrategy::Fixed);
    }
    addGzipLevels(out, allLevels, first);
}

std::optional<DeflateParameters> findReproducingParameters(ReproductionSearch& search, const uint8_t* inflated,
                                                           size_t inflatedSize, const uint8_t* stream,
                                                           size_t streamSize, const ReproductionLimits& limits,
                                                           DeflateFlavour likely) {
    search.candidatesTried = 0;
    search.workDone = 0;
    const FirstBlockShape first = readFirstBlockShape(stream, streamSize, symbolLimit(kMaxMemoryLevel));
    listReproductionCandidates(inflatedSize, first, likely, search.candidates);
    const uint64_t budget = workBudget(limits, inflatedSize);
    for (const DeflateParameters& p : search.candidates) {
        if (search.workDone >= budget) break;
        ++search.candidatesTried;
        const DeflateResult result =
            deflateMatchesStream(search.encoder, inflated, inflatedSize, p, stream, streamSize, search.scratch);
        const DeflateEncoder& e = search.encoder;
        search.workDone += kWorkPerCandidate + (inflatedSize - e.inputLeft - e.lookahead);
        if (result == DeflateResult::Done) return p;
    }
    return std::nullopt;
}

}  // namespace zerva
