// The index that ends a segmented archive: the tag "zvs1", the length of
// every member (8 bytes each), and an XXH64 (seed 0) over the header and
// the index bytes before it; numbers little-endian.  It is read before any
// member, and says where each member lies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zerva {

constexpr int64_t segmentIndexTagSize = 4;
inline int64_t segmentIndexSize(uint32_t memberCount) { return segmentIndexTagSize + 8 * int64_t(memberCount) + 8; }

// The index for these member lengths; `headerBytes` is the archive's header
// through its end byte 0x1A.
std::string segmentIndexBytes(const std::string& headerBytes, const std::vector<uint64_t>& memberLengths);

struct SegmentIndexReading {
    bool valid = false;
    const char* problem = "";             // when not valid: what is wrong
    std::vector<uint64_t> memberLengths;  // when valid
};

// Checks the index of an archive of `archiveSize` bytes whose header
// (`headerBytes`) declares `memberCount` members: the tag, the checksum, and
// that header, members and index add up to the archive's size.  `tail` is
// the archive's last segmentIndexSize(memberCount) bytes (fewer when the
// archive is shorter).
SegmentIndexReading parseSegmentIndex(const std::string& tail, const std::string& headerBytes, uint32_t memberCount,
                                      uint64_t archiveSize);

// parseSegmentIndex for an open archive: reads its last bytes.
SegmentIndexReading readSegmentIndex(std::FILE* archive, const std::string& headerBytes, uint32_t memberCount);

}  // namespace zerva
