// The index that ends a segmented archive, read before any member: where
// each member lies and, in the bound kind, which member belongs there.
//   bound ("zvs2"): the tag, then for each member its length and the XXH64
//     (seed 0) of its bytes (8 bytes each), then an XXH64 (seed 0) over the
//     header and the index bytes before it;
//   unbound ("zvs1", read only): the tag, each member's length (8 bytes),
//     then the same checksum.
// Numbers little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zerva {

constexpr int64_t segmentIndexTagSize = 4;
constexpr int64_t segmentIndexChecksumSize = 8;
constexpr int64_t boundIndexEntrySize = 16;
constexpr int64_t unboundIndexEntrySize = 8;

inline int64_t boundIndexSize(uint32_t memberCount) {
    return segmentIndexTagSize + boundIndexEntrySize * int64_t(memberCount) + segmentIndexChecksumSize;
}
inline int64_t unboundIndexSize(uint32_t memberCount) {
    return segmentIndexTagSize + unboundIndexEntrySize * int64_t(memberCount) + segmentIndexChecksumSize;
}

// A member as the bound index names it.
struct IndexedMember {
    uint64_t length = 0;
    uint64_t digest = 0;  // XXH64 (seed 0) of the member's bytes
};

// The bound index for these members; `headerBytes` is the archive's header
// through its end byte 0x1A.
std::string segmentIndexBytes(const std::string& headerBytes, const std::vector<IndexedMember>& members);
// The unbound index of earlier archives (for tests that make one).
std::string unboundSegmentIndexBytes(const std::string& headerBytes, const std::vector<uint64_t>& memberLengths);

struct SegmentIndexReading {
    bool valid = false;
    const char* problem = "";  // when not valid: what is wrong
    bool bound = false;        // the index names each member's digest
    int64_t size = 0;          // of the index, in the archive
    std::vector<uint64_t> memberLengths;  // when valid
    std::vector<uint64_t> memberDigests;  // when valid and bound
};

// Checks the index of an archive of `archiveSize` bytes whose header
// (`headerBytes`) declares `memberCount` members: its kind by its tag, the
// checksum, and that header, members and index add up to the archive's
// size.  `tail` is the archive's last boundIndexSize(memberCount) bytes
// (fewer when the archive is shorter).
SegmentIndexReading parseSegmentIndex(const std::string& tail, const std::string& headerBytes, uint32_t memberCount,
                                      uint64_t archiveSize);

// parseSegmentIndex for an open archive: reads its last bytes.
SegmentIndexReading readSegmentIndex(std::FILE* archive, const std::string& headerBytes, uint32_t memberCount);

// The XXH64 (seed 0) of `length` bytes of `fd` from `offset`, as the bound
// index holds it for a member; false when they cannot all be read.
bool digestOfRange(int fd, uint64_t offset, uint64_t length, uint64_t& digest);

}  // namespace zerva
