// The memory budget for segments coded at once, from the memory the
// process can have (its cgroup's limit, MemAvailable), not all there is.
#include "segments/memory_budget.h"

#include <algorithm>

#include "deflate/deflate_block.h"
#include "deflate/deflate_parameters.h"
#include "deflate/deflate_symbols.h"
#include "filters/inflate_filter.h"
#include "platform/available_resources.h"

namespace zerva {

namespace {
constexpr uint64_t measuredPeakMiB[10] = {13, 47, 53, 64, 150, 253, 459, 871, 1695, 3343};
constexpr uint64_t mebibyte = uint64_t(1) << 20;

// The deflate encoder's tables at their largest: the window of twice 32 KiB
// (and a match's length past it), the hash heads of memory level 9, the
// chain links, and a block's symbols (a distance and a byte each).
constexpr uint64_t encoderTableBytes() {
    const uint64_t windowSize = uint64_t(1) << kMaxWindowBits;
    const uint64_t window = 2 * windowSize + kMaxMatch;
    const uint64_t heads = (uint64_t(1) << (kMaxMemoryLevel + 7)) * sizeof(uint16_t);
    const uint64_t links = windowSize * sizeof(uint16_t);
    const uint64_t symbols = kGzipSymbolLimit * (sizeof(uint16_t) + sizeof(uint8_t));
    return window + heads + links + symbols;
}

constexpr uint64_t mebibytesRoundedUp(uint64_t bytes) { return (bytes + mebibyte - 1) / mebibyte; }
}  // namespace

uint64_t streamMemoryMiB(int level) { return measuredPeakMiB[std::clamp(level, 0, 9)]; }

uint64_t inflateFilterMemoryMiB() { return mebibytesRoundedUp(inflateMaxInflatedBytes + encoderTableBytes()); }

uint64_t memberMemoryMiB(int level, bool inflateFilter) {
    const bool filterUsed = inflateFilter && level > 0;
    return streamMemoryMiB(level) + (filterUsed ? inflateFilterMemoryMiB() : 0);
}

uint32_t streamsThatFit(uint32_t wanted, int level, uint64_t memory, bool inflateFilter) {
    // Unknown memory: no limit can be worked out, so none is set.
    if (memory == 0) return std::max(wanted, 1u);
    const uint64_t usable = memory - memory / 4;
    const uint64_t fit = usable / (memberMemoryMiB(level, inflateFilter) * mebibyte);
    return uint32_t(std::clamp<uint64_t>(fit, 1, std::max(wanted, 1u)));
}

}  // namespace zerva
