// The record a member job puts after the member it coded (PLAN.K): the tag
// "zvmj", the member's number K (4 bytes), its length and its XXH64 (seed
// 0) as the bound index records them, and the XXH64 of the plan's text it
// was coded from (8 bytes each); numbers little-endian.  Assembling checks
// it before a member goes into the archive, and leaves it out.
#pragma once

#include <cstdint>
#include <string>

namespace zerva {

constexpr size_t memberRecordSize = 32;

struct MemberRecord {
    uint32_t member = 0;
    uint64_t length = 0;
    uint64_t digest = 0;
    uint64_t planDigest = 0;
};

std::string memberRecordBytes(const MemberRecord& record);

// False when the bytes are not a record (a wrong size or tag).
bool parseMemberRecord(const std::string& bytes, MemberRecord& record);

}  // namespace zerva
