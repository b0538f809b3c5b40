// The header of a segmented archive: the first line "zerva segments -cN M S"
// (with "inflate" before "-cN" when files of FilterType 5 are in it),
// one line "size<TAB>name" per stored file with its whole 64-bit size, one
// line "stored START LENGTH" per stretch of the files that goes into members
// of level 0, and the end byte 0x1A; in a large header those lines are one
// raw deflate stream ("zerva segments packed -cN M S").  Writing it, and
// reading it back with every check that can be made before a member is
// decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/segment_plan.h"

namespace zerva {

// The first characters of a segmented archive; a plain reader refuses it,
// since they do not begin with "zerva -".  Words of extensions
// (archive_header.h) may stand between "segments" and "-c":
// "zerva segments inflate -c4 M S".
constexpr const char* segmentedMagic = "zerva segments -c";
constexpr const char* segmentedPrefix = "zerva segments ";

constexpr uint32_t maxMemberCount = 1048576;
constexpr uint64_t minSegmentSize = uint64_t(1) << 20;
constexpr uint64_t maxSegmentSize = uint64_t(1) << 30;
constexpr uint64_t maxStoredFileSize = (uint64_t(1) << 63) - 1;

struct SegmentedEntry {
    uint64_t size;
    std::string name;
};

struct SegmentedHeader {
    int level = 4;                          // 0 to 9
    uint32_t extensions = 0;                // named by the first line's words
    uint32_t memberCount = 1;               // M
    uint64_t segmentSize = minSegmentSize;  // S
    std::vector<SegmentedEntry> files;      // in storage order
    std::vector<StoredRun> stored;          // increasing; none at level 0
};

// The first word of a line of the header that names a stored run.
constexpr const char* storedRunWord = "stored ";

// The word after "zerva segments " of a header whose file and stored-run
// lines are packed into one raw deflate stream.  The writer packs them when
// they take at least smallestPackedLines bytes and deflate makes them
// shorter, within the reader's bound: the lines may be at most
// packedLinesRatio times the stream's bytes (or 1 MiB, when more).
constexpr const char* packedHeaderWord = "packed ";
constexpr size_t smallestPackedLines = 4096;
constexpr uint64_t packedLinesRatio = 256;

// The members the header's sizes, stored runs, level and segment size give.
std::vector<MemberPlan> membersOf(const SegmentedHeader& header);

// max(1, ceil(total / segmentSize)); more than maxMemberCount when the
// total is too large for the segment size.
uint64_t memberCountFor(uint64_t total, uint64_t segmentSize);

// The header's bytes, from the first line through 0x1A, its lines packed
// when that pays (packedHeaderWord).  The caller has checked the names
// (nameCanBeStored) and that the sizes give memberCount.
std::string segmentedHeaderBytes(const SegmentedHeader& header);

// A member's header as the container's header and the plan of members
// fix it, but for the words of the extensions its parts use: the first
// line of a checked archive at the member's level (the container's, or 0)
// with those words, a line for each of its parts (the part's length, its
// file's name), 0x1A.
std::string memberHeaderBytes(const SegmentedHeader& header, const MemberPlan& member, uint32_t extensions);

// True when the line (without its line end) begins like a segmented
// archive's first line.
bool isSegmentedFirstLine(const char* line, size_t length);

struct SegmentedHeaderReading {
    bool valid = false;
    std::string problem;  // when not valid: what is wrong, for the message
    SegmentedHeader header;
    std::string bytes;  // the header as read, through 0x1A (for the index checksum)
    bool packed = false;  // its lines were one deflate stream
};

// Reads the header from the stream's position: the first line (level digit,
// M from 1 to maxMemberCount, S from minSegmentSize to maxSegmentSize, all
// numbers in plain decimal), file lines of at most 511 characters with a
// size up to 2^63 - 1, then stored runs (at a level other than 0) each
// beginning after the one before ends, not where it ends, of at least one
// byte and within the total, CR LF line ends, then 0x1A; the sizes and the
// runs must give exactly M members.  Packed lines must inflate whole, within
// the bound, and be followed by 0x1A.
SegmentedHeaderReading readSegmentedHeader(std::FILE* archive);

// The same check over bytes in memory (the whole of `bytes` must be the
// header).
SegmentedHeaderReading parseSegmentedHeader(const std::string& bytes);

}  // namespace zerva
