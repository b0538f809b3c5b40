// The archive's trailer, right after the coded body.  Two kinds exist; this
// program writes the second.  Both begin with three bytes 0xFF and a tag and
// end with the number of coded files and an XXH64 over the header (first
// byte through 0x1A) and every trailer byte before that checksum:
//   "zvc1": the XXH64 of every coded file in header order, count, checksum;
//   "zvc2": the checksums, 28 bytes of metadata per file, the extra entries
//           (directories and links), the trailer's length L, count, checksum.
// A reader that knows nothing of them still decodes the body exactly: the
// coder reads at most three bytes past its last byte, and takes them as 0xFF.
// Readers find a trailer by its structure, whatever the first line says.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/archive_header.h"
#include "format/entry_metadata.h"
#include "framework/content_digest.h"

namespace zerva {

constexpr int64_t trailerTagSize = 7;
constexpr int64_t trailerEndSize = 12;  // the count and the final checksum
// Bytes of a "zvc1" trailer for `count` files.
inline int64_t zvc1TrailerSize(uint32_t count) { return trailerTagSize + 8 * int64_t(count) + trailerEndSize; }
// Bytes of a "zvc2" trailer for `count` files, before its extra entries.
constexpr int64_t zvc2MetadataSize = 28;    // per file: mode, uid, gid, seconds, nanoseconds, flags
constexpr int64_t zvc2LengthSize = 8;       // L, just before the count
constexpr int64_t zvc2EntryFixedSize = 29;  // kind, metadata (24), name length, target length
inline int64_t zvc2MinimumSize(uint32_t count) {
    return trailerTagSize + (8 + zvc2MetadataSize) * int64_t(count) + 4 + zvc2LengthSize + trailerEndSize;
}

// What a new archive's trailer holds, one digest and one metadata per coded
// file in header order; the extra entries must be valid (extraEntryIsValid).
struct TrailerContents {
    std::vector<uint64_t> fileDigests;
    std::vector<FileMetadata> fileMetadata;
    std::vector<ExtraEntry> extraEntries;
};

// The "zvc2" trailer for these contents.  `headerDigest` holds the header's
// bytes, from its first byte through the byte 0x1A.
std::string trailerBytes(const TrailerContents& contents, ContentDigest headerDigest);
// The "zvc1" trailer, as earlier versions wrote it (for tests and tools).
std::string zvc1TrailerBytes(const std::vector<uint64_t>& fileDigests, ContentDigest headerDigest);

enum class TrailerKind { none, zvc1, zvc2 };

enum class TrailerState {
    // Nothing at the end is a trailer: an archive without one, or a marked
    // one cut short.
    absent,
    // A trailer stands where its count or length places it, but its tag,
    // count, length, structure or final checksum is wrong, or the first line
    // does not say "zerva -cN": the header or the trailer is damaged.  Its
    // checksums still decide each file.
    damaged,
    whole,
};

struct TrailerReading {
    TrailerKind kind = TrailerKind::none;
    TrailerState state = TrailerState::absent;
    int64_t start = 0;  // where the body ends, unless absent
    // Unless absent: the file checksums in header order.  When the header or
    // the trailer is damaged they may be fewer than the file lines; a file
    // without one cannot be vouched for.
    std::vector<uint64_t> fileDigests;
    // A "zvc2" trailer whose structure is sound and whose entries are valid:
    // its metadata, one per checksum, and its extra entries.  They are as
    // stored only when `state` is whole; a damaged trailer's may be wrong.
    bool metadataRead = false;
    std::vector<FileMetadata> fileMetadata;
    std::vector<ExtraEntry> extraEntries;
    // Unless absent: the trailer counts the files the header lists.  When
    // it does not, a line was added to the header or lost from it, and the
    // checksums no longer tell which name is whose.
    bool countFitsHeader = false;

    bool located() const { return state != TrailerState::absent; }
};

// Looks for the trailer of an archive of `archiveSize` bytes with this
// header.  A trailer is located by an exact tag where its count (zvc1) or
// length (zvc2) places it; and, unless the first line is "zerva -N", when
// the count equals the header's number of file lines, by that place alone
// (a damaged tag) or by an exact "zvc2" tag whose structure ends exactly at
// the archive's end (a damaged length).
TrailerReading readTrailer(std::FILE* archive, const ArchiveHeader& header, int64_t archiveSize);

// The messages of an archive whose checks are not whole, on standard error.
// A marked archive whose trailer is absent; `consequence` ends the message
// (or is empty).
void reportMissingTrailer(const char* archiveName, const char* consequence);
// A trailer that is located but damaged, or that does not fit the header.
void reportDamagedHeaderOrTrailer(const char* archiveName);
// A first line "zerva -..." of no kind this program knows.
void reportUnknownKind(const char* archiveName, const LineBuffer& firstLine);

}  // namespace zerva
