// Finding the members of a segmented archive whose index is missing or
// damaged, by their own structure: each member's header bytes are known
// from the container's header and the plan of members, and each ends with
// a trailer whose last bytes give its length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerva {

// Where one member lies, when it was found.
struct MemberPlace {
    bool found = false;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// What the search needs of each member: its exact header bytes (each
// header it may have: its first line names the extensions its parts use)
// and the number of its parts (which its trailer counts).
struct ExpectedMember {
    std::vector<std::string> headers;
    uint32_t parts = 0;
};

// The members of the archive open as `fd` (`archiveSize` bytes, its
// container header `headerSize` bytes).  Member 0 begins right after the
// container header; a member ends at the first place after its header
// where its trailer's last bytes fit (a member's first line, an index's
// tag, the archive's end); member k + 1 begins at the first place from
// member k's end (or, when that end was not found, after member k's
// header) that holds its exact header bytes.
// One pass reads the archive for the places that can start or end a
// member; each member then looks at a bounded number of them, so the work
// is linear in the archive's size and the number of members.  A member
// whose start or end is not found is not found; false when the archive
// cannot be read.
bool findMembersByStructure(int fd, uint64_t archiveSize, uint64_t headerSize,
                            const std::vector<ExpectedMember>& members, std::vector<MemberPlace>& places);

}  // namespace zerva
