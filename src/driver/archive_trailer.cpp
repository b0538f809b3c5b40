// Writing and reading the checksum trailer.  All numbers are little-endian.
#include "driver/archive_trailer.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#include "driver/archive_header.h"
#include "platform/platform.h"

namespace zerva {

namespace {

// Builds the checksum trailer at an archive's end and checks one when reading. A trailer is a tag,
// one 8-byte digest per file, a 4-byte file count and an 8-byte digest covering the header and all
// trailer bytes before it. Its length varies with the count, so reading starts from the fixed-size
// end, takes the count from there and works back to the tag. The reading functions seek, so the
// archive must be seekable and its position is moved.
constexpr uint8_t trailerTag[trailerTagSize] = {0xFF, 0xFF, 0xFF, 'z', 'v', 'c', '1'};

void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    // Lowest byte first: 0x0102 written in 4 bytes gives 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

bool readAt(std::FILE* archive, int64_t position, uint8_t* bytes, size_t count) {
    return fseeko(archive, off_t(position), SEEK_SET) == 0 && std::fread(bytes, 1, count, archive) == count;
}

const uint8_t* asBytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// headerDigest must already have taken in the header's bytes. It is passed by value, so finishing
// it here leaves the caller's digest as it was.
std::string trailerBytes(const std::vector<uint64_t>& fileDigests, ContentDigest headerDigest) {
    std::string trailer(reinterpret_cast<const char*>(trailerTag), trailerTagSize);
    for (uint64_t digest : fileDigests) appendLittleEndian(trailer, digest, 8);
    appendLittleEndian(trailer, uint32_t(fileDigests.size()), 4);
    headerDigest.add(asBytes(trailer), trailer.size());
    appendLittleEndian(trailer, headerDigest.value(), 8);
    return trailer;
}

// On false the digest may have taken in part of the header and must not be used.
bool digestHeader(std::FILE* archive, int64_t bodyStart, ContentDigest& digest) {
    if (fseeko(archive, 0, SEEK_SET) != 0) return false;
    uint8_t chunk[4096];
    for (int64_t left = bodyStart; left > 0;) {
        const size_t want = left < int64_t(sizeof chunk) ? size_t(left) : sizeof chunk;
        if (std::fread(chunk, 1, want, archive) != want) return false;
        digest.add(chunk, want);
        left -= int64_t(want);
    }
    return true;
}

TrailerReading readTrailer(std::FILE* archive, int64_t bodyStart, int64_t archiveSize, uint32_t fileCount) {
    TrailerReading reading;
    const int64_t room = archiveSize - bodyStart;
    uint8_t end[trailerEndSize];
    if (room < trailerSize(0) || !readAt(archive, archiveSize - trailerEndSize, end, sizeof end)) return reading;
    const uint32_t storedCount = uint32_t(littleEndian(end, 4));
    // The count comes from the file, so it is held against the room after bodyStart before it sets
    // an offset or an allocation.
    if (trailerSize(storedCount) > room) return reading;
    const int64_t start = archiveSize - trailerSize(storedCount);
    uint8_t tag[trailerTagSize];
    if (!readAt(archive, start, tag, sizeof tag) || std::memcmp(tag, trailerTag, sizeof tag) != 0) return reading;

    reading.start = start;
    // Once the tag matches, a trailer is there, so each failure from here on reports damage.
    reading.status = TrailerStatus::damaged;
    if (storedCount != fileCount) return reading;
    // The last 8 bytes are the digest itself, which cannot cover itself.
    std::string covered(size_t(trailerSize(storedCount) - 8), '\0');
    if (!readAt(archive, start, reinterpret_cast<uint8_t*>(&covered[0]), covered.size())) return reading;
    ContentDigest digest;
    if (!digestHeader(archive, bodyStart, digest)) return reading;
    digest.add(asBytes(covered), covered.size());
    if (digest.value() != littleEndian(end + 4, 8)) return reading;

    reading.status = TrailerStatus::valid;
    for (uint32_t i = 0; i < storedCount; ++i)
        reading.fileDigests.push_back(littleEndian(asBytes(covered) + trailerTagSize + 8 * i, 8));
    return reading;
}

// fileLines is the offset just past the archive's first line, which countCodedFileLines would
// otherwise parse as a file's line.
TrailerReading findTrailer(std::FILE* archive, int64_t fileLines, int64_t bodyStart) {
    struct stat info;
    if (fseeko(archive, off_t(fileLines), SEEK_SET) != 0 || fstat(fileno(archive), &info) != 0) return TrailerReading{};
    const uint32_t fileCount = countCodedFileLines(archive);
    return readTrailer(archive, bodyStart, int64_t(info.st_size), fileCount);
}

// Prints nothing for a valid trailer; consequence follows the message directly, so it brings its
// own separator.
void reportUnusableTrailer(const char* archiveName, TrailerStatus status, const char* consequence) {
    if (status == TrailerStatus::damaged)
        reportError("Archive %s has damaged checksums%s\n", archiveName, consequence);
    else if (status == TrailerStatus::missing)
        reportError("Archive %s is truncated or its end is damaged (no checksum trailer)%s\n", archiveName,
                    consequence);
}

}  // namespace zerva
