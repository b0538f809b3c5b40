// Cutting the stored files into members, and the segment size for -T N.
#include "format/segment_plan.h"

#include <algorithm>

#include "format/segmented_header.h"

namespace zerva {

namespace {
constexpr uint64_t mebibyte = uint64_t(1) << 20;
constexpr uint64_t smallestThreadedSegment = 4 * mebibyte;
}  // namespace

std::vector<MemberPlan> planSegments(const std::vector<uint64_t>& sizes, uint64_t segmentSize) {
    uint64_t total = 0;
    for (uint64_t size : sizes) total += size;
    const uint64_t memberCount = memberCountFor(total, segmentSize);
    std::vector<MemberPlan> members(static_cast<size_t>(memberCount));
    uint64_t start = 0;  // of the file in the sequence of all files
    for (uint32_t file = 0; file < sizes.size(); ++file) {
        const uint64_t size = sizes[file];
        if (size == 0) {
            const uint64_t member = std::min(start / segmentSize, memberCount - 1);
            members[size_t(member)].parts.push_back({file, 0, 0});
            continue;
        }
        for (uint64_t done = 0; done < size;) {
            const uint64_t at = start + done;
            const uint64_t member = at / segmentSize;
            const uint64_t length = std::min(size - done, (member + 1) * segmentSize - at);
            members[size_t(member)].parts.push_back({file, done, length});
            done += length;
        }
        start += size;
    }
    return members;
}

uint64_t segmentSizeForThreads(uint64_t total, uint32_t threads) {
    const uint64_t share = total / threads + (total % threads != 0 ? 1 : 0);
    const uint64_t rounded = (share + mebibyte - 1) / mebibyte * mebibyte;
    return std::clamp(rounded, smallestThreadedSegment, maxSegmentSize);
}

}  // namespace zerva
