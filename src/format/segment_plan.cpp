// Cutting the stored files into members, and the segment size for -T N.
#include "format/segment_plan.h"

#include <algorithm>

#include "format/segmented_header.h"

namespace zerva {

namespace {

// Lays the files end to end as one byte sequence, cuts it into stretches, then maps each stretch
// back to pieces of files. storedRunsOf turns per-block verdicts into the runs that planMembers
// takes; StretchCutter walks these in order, and the planner then steps through files and
// stretches side by side. plannedMemberCount repeats the cutting as arithmetic, and
// parseSegmentedHeader compares its result with the declared count, so a change to the cutting
// rule must be made in both places.
constexpr uint64_t mebibyte = uint64_t(1) << 20;
constexpr uint64_t smallestThreadedSegment = 4 * mebibyte;
// -T N's segment size is a multiple of this: fine enough that the members
// come out N (the last one a little shorter), never N - 1 and a half.
constexpr uint64_t threadedSegmentGrain = uint64_t(1) << 16;

// One member's stretch of the sequence of all files: [start, end).
struct Stretch {
    uint64_t start;
    uint64_t end;
    int level;
};

// Needs runs in increasing order, with addModelled(run.start) before each addStored(run):
// addStored moves the position to the run's end, so modelled bytes not yet added before it would
// land in no stretch.
class StretchCutter {
public:
    StretchCutter(int level, uint64_t segmentSize) : level_(level), segmentSize_(segmentSize) {}

    // Bytes to model from where the last stretch ended up to `end`.
    void addModelled(uint64_t end) {
        while (at_ < end) {
            // Between 1 and segmentSize_, so each pass advances. With S = 4, modelled bytes [0,
            // 3), a stored run [3, 5) and a total of 11, the cuts give [0, 3), [3, 5), [5, 6), [6,
            // 10), [10, 11).
            const uint64_t room = segmentSize_ - modelled_ % segmentSize_;
            const uint64_t cut = std::min(end, at_ + room);
            stretches_.push_back({at_, cut, level_});
            modelled_ += cut - at_;
            at_ = cut;
        }
    }

    void addStored(const StoredRun& run) {
        const uint64_t end = run.start + run.length;
        for (uint64_t from = run.start; from < end; from += maxStoredMemberSize)
            stretches_.push_back({from, std::min(end, from + maxStoredMemberSize), 0});
        at_ = end;
    }

    std::vector<Stretch> finish(uint64_t total) {
        addModelled(total);
        // Without files or bytes there is still one stretch, since planMembers indexes the first
        // member unconditionally.
        if (stretches_.empty()) stretches_.push_back({0, 0, level_});
        return std::move(stretches_);
    }

private:
    int level_;
    uint64_t segmentSize_;
    uint64_t at_ = 0;
    // Left alone by addStored, so a stored run does not shift the count towards the next multiple
    // of S.
    uint64_t modelled_ = 0;
    std::vector<Stretch> stretches_;
};

std::vector<Stretch> stretchesOf(uint64_t total, const std::vector<StoredRun>& stored, int level,
                                 uint64_t segmentSize) {
    StretchCutter cutter(level, segmentSize);
    for (const StoredRun& run : stored) {
        cutter.addModelled(run.start);
        cutter.addStored(run);
    }
    return cutter.finish(total);
}

}  // namespace

// Counted as StretchCutter cuts, without making the stretches (a damaged
// header may declare any sizes).
uint64_t plannedMemberCount(uint64_t total, const std::vector<StoredRun>& stored, uint64_t segmentSize) {
    uint64_t count = 0, at = 0, modelled = 0;
    const auto countModelled = [&](uint64_t end) {
        // Also keeps a zero length away from the subtraction of 1 below, which would wrap.
        if (end <= at) return;
        const uint64_t length = end - at;
        // Index of the last byte's segment minus that of the first, plus 1. With S = 4, 3 bytes
        // already modelled and 6 more: 8 / 4 - 3 / 4 + 1 = 3.
        count += (modelled + length - 1) / segmentSize - modelled / segmentSize + 1;
        modelled += length;
        at = end;
    };
    for (const StoredRun& run : stored) {
        countModelled(run.start);
        count += (run.length + maxStoredMemberSize - 1) / maxStoredMemberSize;
        at = run.start + run.length;
    }
    countModelled(total);
    return std::max<uint64_t>(count, 1);
}

std::vector<MemberPlan> planMembers(const std::vector<uint64_t>& sizes, const std::vector<StoredRun>& stored,
                                    int level, uint64_t segmentSize) {
    uint64_t total = 0;
    for (uint64_t size : sizes) total += size;
    const std::vector<Stretch> stretches = stretchesOf(total, stored, level, segmentSize);
    std::vector<MemberPlan> members(stretches.size());
    for (size_t k = 0; k < stretches.size(); ++k) members[k].level = stretches[k].level;
    size_t member = 0;
    uint64_t start = 0;  // of the file in the sequence of all files
    for (uint32_t file = 0; file < sizes.size(); ++file) {
        const uint64_t size = sizes[file];
        while (member + 1 < stretches.size() && stretches[member].end <= start) ++member;
        if (size == 0) members[member].parts.push_back({file, 0, 0});
        for (uint64_t done = 0; done < size;) {
            const uint64_t at = start + done;
            while (stretches[member].end <= at) ++member;
            // A part ends at the file's end or the stretch's, whichever comes first. Sizes 3 and 5
            // with S = 4 give member 0 the parts {0, 0, 3} and {1, 0, 1}, and member 1 the part
            // {1, 1, 4}.
            const uint64_t length = std::min(size - done, stretches[member].end - at);
            members[member].parts.push_back({file, done, length});
            done += length;
        }
        start += size;
    }
    return members;
}

std::vector<MemberPlan> planSegments(const std::vector<uint64_t>& sizes, int level, uint64_t segmentSize) {
    return planMembers(sizes, {}, level, segmentSize);
}

std::vector<StoredRun> storedRunsOf(const std::vector<uint64_t>& sizes,
                                    const std::vector<std::vector<bool>>& incompressibleBlocks) {
    std::vector<StoredRun> joined;
    uint64_t start = 0;
    for (size_t file = 0; file < sizes.size(); ++file) {
        const uint64_t size = sizes[file];
        const std::vector<bool>& blocks = incompressibleBlocks[file];
        for (uint64_t block = 0; block < blocks.size() && block * classifiedBlockSize < size; ++block) {
            if (!blocks[size_t(block)]) continue;
            const uint64_t from = start + block * classifiedBlockSize;
            const uint64_t length = std::min(classifiedBlockSize, size - block * classifiedBlockSize);
            // Blocks come in increasing order, so the difference cannot wrap; it is 0 for adjacent
            // blocks, also across a file boundary.
            if (!joined.empty() && from - (joined.back().start + joined.back().length) < smallestModelledGap)
                joined.back().length = from + length - joined.back().start;
            else
                joined.push_back({from, length});
        }
        start += size;
    }
    std::vector<StoredRun> runs;
    for (const StoredRun& run : joined)
        if (run.length >= smallestStoredRun) runs.push_back(run);
    return runs;
}

uint64_t segmentSizeForThreads(uint64_t total, uint32_t threads) {
    const uint64_t share = total / threads + (total % threads != 0 ? 1 : 0);
    const uint64_t rounded = (share + threadedSegmentGrain - 1) / threadedSegmentGrain * threadedSegmentGrain;
    // `threads` must not be 0. Small totals hit the lower bound: 10 MiB over 4 threads is a share
    // of 2.5 MiB, raised to 4 MiB, which cuts into 3 members.
    return std::clamp(rounded, smallestThreadedSegment, maxSegmentSize);
}

}  // namespace zerva
