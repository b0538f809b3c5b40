// Which bytes go into which member of a segmented archive: the stored files
// in storage order make one sequence of T bytes.  Stretches of it that the
// writer found incompressible ("stored runs") go into members of level 0;
// the rest, the bytes to model, is cut where the modelled bytes before the
// cut reach a multiple of the segment size S, and wherever a stored run
// begins or ends.  Also the segment size that -T N chooses.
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

// A stretch of the sequence of all files that goes into members of level 0:
// `length` bytes from `start`.
struct StoredRun {
    uint64_t start;
    uint64_t length;
};

// One member: its level (the archive's, or 0 for stored bytes) and the
// parts it holds, in storage order.
struct MemberPlan {
    int level = 0;
    std::vector<SegmentPart> parts;
};

// The largest member of level 0 (its bytes cost next to nothing to code).
constexpr uint64_t maxStoredMemberSize = uint64_t(1) << 30;

// Files are judged incompressible or not by blocks of this many bytes
// from their start (the last one shorter).
constexpr uint64_t classifiedBlockSize = uint64_t(1) << 20;
// Bytes to model between two stored runs closer than this are stored with
// them (the tail of a file, a small file between large ones).
constexpr uint64_t smallestModelledGap = uint64_t(1) << 16;
// A stored run shorter than this is modelled with its neighbours: a member
// of its own would cut theirs in two.
constexpr uint64_t smallestStoredRun = uint64_t(1) << 20;

// The stored runs of files of these sizes (storage order) whose blocks of
// classifiedBlockSize are judged incompressible (true) or not, one list per
// file: the incompressible blocks one after another make runs; runs fewer
// than smallestModelledGap bytes apart are joined, and runs shorter than
// smallestStoredRun then left out.
std::vector<StoredRun> storedRunsOf(const std::vector<uint64_t>& sizes,
                                    const std::vector<std::vector<bool>>& incompressibleBlocks);

// The members for files of these sizes (storage order), these stored runs
// (increasing, neither touching nor overlapping, within the total; none at
// level 0), the archive's level and segment size S.  Members follow the
// sequence: each holds one stretch of it.  A stretch of bytes to model is
// cut where the modelled bytes before it reach a multiple of S; a stored
// run is cut every maxStoredMemberSize bytes from its start.  An empty file
// goes into the member of bytes to model that holds its start (the one
// before when none begins there); when every byte is stored, into the
// member that holds its start or, at the total T, the last.  With T = 0
// there is one member listing every file.
std::vector<MemberPlan> planMembers(const std::vector<uint64_t>& sizes, const std::vector<StoredRun>& stored,
                                    int level, uint64_t segmentSize);

// The number of members planMembers gives, without listing their parts.
uint64_t plannedMemberCount(uint64_t total, const std::vector<StoredRun>& stored, uint64_t segmentSize);

// The members without stored runs: cut every S bytes.
std::vector<MemberPlan> planSegments(const std::vector<uint64_t>& sizes, int level, uint64_t segmentSize);

// The segment size for `threads` segments at once (2 or more) over a total
// of `total` bytes to model: ceil(total / threads) rounded up to a multiple
// of 64 KiB, at least 4 MiB and at most 1 GiB.  Cut by it, bytes of 4 MiB
// or more a thread make exactly `threads` members.
uint64_t segmentSizeForThreads(uint64_t total, uint32_t threads);

// The segment size of an archive that is segmented only because its total
// is too large for a single stream.
constexpr uint64_t automaticSegmentSize = uint64_t(256) << 20;

}  // namespace zerva
