// Which bytes go into which member of a segmented archive: the stored files
// in storage order make one sequence of T bytes, cut into segments of S
// bytes; member k holds the part of every file that lies in segment k, and
// every empty file that starts there.  Also the segment size that -T N
// chooses.
#pragma once

#include <cstdint>
#include <vector>

namespace zerva {

// A part of a stored file: `length` bytes from `offset` in the file.
struct SegmentPart {
    uint32_t file;  // index into the stored files, in storage order
    uint64_t offset;
    uint64_t length;
};

// The parts one member holds, in storage order.
struct MemberPlan {
    std::vector<SegmentPart> parts;
};

// The members for files of these sizes (storage order) and segment size S.
// An empty file goes into the member whose segment holds its start: the
// last member when it starts at the total T; with T = 0 there is one member
// listing every file.
std::vector<MemberPlan> planSegments(const std::vector<uint64_t>& sizes, uint64_t segmentSize);

// The segment size for `threads` segments at once (2 or more) over a total
// of `total` bytes: ceil(total / threads) rounded up to a whole MiB, at
// least 4 MiB and at most 1 GiB.
uint64_t segmentSizeForThreads(uint64_t total, uint32_t threads);

// The segment size of an archive that is segmented only because its total
// is too large for a single stream.
constexpr uint64_t automaticSegmentSize = uint64_t(256) << 20;

}  // namespace zerva
