// Putting a segmented archive together: each member's bytes appended after
// the header, hashed as they go (the digest the bound index records), and
// the index at the end.  The in-process writer and --assemble share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "platform/failure.h"

namespace zerva {

// The buffer a member is copied through.
constexpr size_t memberCopyBufferSize = size_t(1) << 16;

// Appends `length` bytes of the member in `member` (from its offset 0) to
// `archive`, and gives their length and digest in `indexed`.  `buffer`
// holds memberCopyBufferSize bytes.  A failure names `archiveName`.
Outcome appendMemberBytes(int member, uint64_t length, std::FILE* archive, std::vector<char>& buffer,
                          IndexedMember& indexed, const char* archiveName);

// Writes the bound index after the members and flushes the archive.
Outcome writeBoundIndex(std::FILE* archive, const std::string& headerBytes, const std::vector<IndexedMember>& members,
                        const char* archiveName);

}  // namespace zerva
