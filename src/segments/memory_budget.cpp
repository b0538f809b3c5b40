// The memory budget for segments coded at once, from the memory the
// process can have (its cgroup's limit, MemAvailable), not all there is.
#include "segments/memory_budget.h"

#include <algorithm>

#include "platform/available_resources.h"

namespace zerva {

namespace {
constexpr uint64_t measuredPeakMiB[10] = {13, 47, 53, 64, 150, 253, 459, 871, 1695, 3343};
constexpr uint64_t mebibyte = uint64_t(1) << 20;
}  // namespace

uint64_t streamMemoryMiB(int level) { return measuredPeakMiB[std::clamp(level, 0, 9)]; }

uint32_t streamsThatFit(uint32_t wanted, int level, uint64_t memory) {
    // Unknown memory: no limit can be worked out, so none is set.
    if (memory == 0) return std::max(wanted, 1u);
    const uint64_t usable = memory - memory / 4;
    const uint64_t fit = usable / (streamMemoryMiB(level) * mebibyte);
    return uint32_t(std::clamp<uint64_t>(fit, 1, std::max(wanted, 1u)));
}

}  // namespace zerva
