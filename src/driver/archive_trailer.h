// The archive's trailer, right after the coded body: three bytes 0xFF, the
// tag "zvc1", the XXH64 of every coded file in header order, their count,
// and an XXH64 over the header and all trailer bytes before it.  A first
// line "zerva -cN" says that the trailer belongs at the end.  A reader that
// knows nothing of it still decodes the body exactly: the coder reads at
// most three bytes past its last byte, and takes them as 0xFF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/content_digest.h"

namespace zerva {

// Bytes of a trailer for `count` files: tag, checksums, count, final checksum.
constexpr int64_t trailerTagSize = 7;
constexpr int64_t trailerEndSize = 12;  // the count and the final checksum
inline int64_t trailerSize(uint32_t count) { return trailerTagSize + 8 * int64_t(count) + trailerEndSize; }

// The trailer for these file checksums.  `headerDigest` holds the header's
// bytes, from its first byte through the byte 0x1A.
std::string trailerBytes(const std::vector<uint64_t>& fileDigests, ContentDigest headerDigest);

// The header's bytes [0, bodyStart) of `archive` added to `digest`; the
// stream's position is left undefined.  False on a read error or an early end.
bool digestHeader(std::FILE* archive, int64_t bodyStart, ContentDigest& digest);

enum class TrailerStatus {
    missing,  // no tag where the last 12 bytes place it (cut, or its end damaged)
    damaged,  // the tag is there, but the count or the final checksum is wrong
    valid,
};

struct TrailerReading {
    TrailerStatus status = TrailerStatus::missing;
    int64_t start = 0;                  // where the trailer (and so the body's end) is, unless missing
    std::vector<uint64_t> fileDigests;  // when valid: one per coded file, in header order
};

// Looks for the trailer of an archive of `archiveSize` bytes whose body
// starts at `bodyStart` and whose header lists `fileCount` coded files.
TrailerReading readTrailer(std::FILE* archive, int64_t bodyStart, int64_t archiveSize, uint32_t fileCount);

// readTrailer for an open archive whose file lines start at `fileLines`:
// counts the lines the coding pass will process and measures the archive.
TrailerReading findTrailer(std::FILE* archive, int64_t fileLines, int64_t bodyStart);

// Reports, once and on standard error, a marked archive whose trailer is
// missing or damaged; `consequence` ends the message (or is empty).
void reportUnusableTrailer(const char* archiveName, TrailerStatus status, const char* consequence);

}  // namespace zerva
