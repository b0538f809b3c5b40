// Writing the "zvc2" trailer, and finding and reading a trailer of either
// kind by its structure.  All numbers are little-endian.
#include "format/archive_trailer.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

constexpr uint8_t zvc1Tag[trailerTagSize] = {0xFF, 0xFF, 0xFF, 'z', 'v', 'c', '1'};
constexpr uint8_t zvc2Tag[trailerTagSize] = {0xFF, 0xFF, 0xFF, 'z', 'v', 'c', '2'};
// How many exact "zvc2" tags a search for a trailer with a damaged length
// tries, from the end back; more than a few means data that only looks so.
constexpr int maxTagCandidates = 16;

void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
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

bool tagAt(std::FILE* archive, int64_t position, const uint8_t (&tag)[trailerTagSize]) {
    uint8_t bytes[trailerTagSize];
    return readAt(archive, position, bytes, sizeof bytes) && std::memcmp(bytes, tag, sizeof bytes) == 0;
}

const uint8_t* asBytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

void appendEntryMetadata(std::string& out, const EntryMetadata& m) {
    appendLittleEndian(out, m.mode, 4);
    appendLittleEndian(out, m.uid, 4);
    appendLittleEndian(out, m.gid, 4);
    appendLittleEndian(out, uint64_t(m.seconds), 8);
    appendLittleEndian(out, m.nanoseconds, 4);
}

// The final checksum over the header and `covered`, appended.
std::string sealed(std::string trailer, ContentDigest headerDigest) {
    headerDigest.add(asBytes(trailer), trailer.size());
    appendLittleEndian(trailer, headerDigest.value(), 8);
    return trailer;
}

// Reads a trailer's bytes in order, from `start` up to a limit, adding each
// to the final checksum.
class TrailerScanner {
public:
    TrailerScanner(std::FILE* archive, int64_t start, int64_t limit, const ContentDigest& headerDigest)
        : archive_(archive), position_(start), limit_(limit), digest_(headerDigest) {
        sound_ = fseeko(archive, off_t(start), SEEK_SET) == 0;
    }

    bool take(uint8_t* bytes, int64_t count) {
        if (!sound_ || count > limit_ - position_ || std::fread(bytes, 1, size_t(count), archive_) != size_t(count))
            return sound_ = false;
        digest_.add(bytes, size_t(count));
        position_ += count;
        return true;
    }
    uint64_t number(int bytes) {
        uint8_t field[8] = {};
        return take(field, bytes) ? littleEndian(field, bytes) : 0;
    }
    std::string text(int64_t length) {
        std::string s(size_t(length > limit_ - position_ ? 0 : length), '\0');
        if (!take(reinterpret_cast<uint8_t*>(&s[0]), length)) return std::string();
        return s;
    }
    EntryMetadata entryMetadata() {
        EntryMetadata m;
        m.mode = uint32_t(number(4));
        m.uid = uint32_t(number(4));
        m.gid = uint32_t(number(4));
        m.seconds = int64_t(number(8));
        m.nanoseconds = uint32_t(number(4));
        return m;
    }

    bool sound() const { return sound_; }
    int64_t position() const { return position_; }
    void setLimit(int64_t limit) { limit_ = limit; }
    uint64_t digest() { return digest_.value(); }

private:
    std::FILE* archive_;
    int64_t position_;
    int64_t limit_;
    ContentDigest digest_;
    bool sound_ = true;
};

// A trailer read at a given place as one of `count` files.
struct ParsedTrailer {
    bool sound = false;         // the structure fills exactly its place
    bool entriesValid = true;   // zvc2: every extra entry keeps the rules
    bool lengthMatches = true;  // zvc2: L is the trailer's length
    uint32_t countField = 0;
    bool finalMatches = false;
    std::vector<uint64_t> fileDigests;
    std::vector<FileMetadata> fileMetadata;
    std::vector<ExtraEntry> extraEntries;
};

std::vector<uint64_t> readDigests(TrailerScanner& scanner, uint32_t count) {
    std::vector<uint64_t> digests;
    for (uint32_t i = 0; i < count && scanner.sound(); ++i) digests.push_back(scanner.number(8));
    if (!scanner.sound()) digests.clear();
    return digests;
}

// Reads the count and the final checksum that end every trailer at `end`.
void readTrailerEnd(std::FILE* archive, TrailerScanner& scanner, int64_t end, ParsedTrailer& parsed) {
    parsed.countField = uint32_t(scanner.number(4));
    uint8_t final[8];
    parsed.finalMatches =
        scanner.sound() && readAt(archive, end - 8, final, sizeof final) && littleEndian(final, 8) == scanner.digest();
}

ParsedTrailer parseZvc1(std::FILE* archive, int64_t start, int64_t end, uint32_t count,
                        const ContentDigest& headerDigest) {
    ParsedTrailer parsed;
    TrailerScanner scanner(archive, start, end - 8, headerDigest);
    uint8_t tag[trailerTagSize];
    scanner.take(tag, trailerTagSize);
    parsed.fileDigests = readDigests(scanner, count);
    readTrailerEnd(archive, scanner, end, parsed);
    parsed.sound = scanner.sound() && scanner.position() == end - 8;
    return parsed;
}

ExtraEntry readExtraEntry(TrailerScanner& scanner) {
    ExtraEntry entry;
    uint8_t kind = 0;
    scanner.take(&kind, 1);
    entry.kind = char(kind);
    entry.entry = scanner.entryMetadata();
    entry.name = scanner.text(int64_t(scanner.number(2)));
    if (entry.kind == copyEntryKind) {
        entry.flags = uint32_t(scanner.number(4));
        entry.original = uint32_t(scanner.number(4));
    } else {
        entry.target = scanner.text(int64_t(scanner.number(2)));
    }
    return entry;
}

ParsedTrailer parseZvc2(std::FILE* archive, int64_t start, int64_t end, uint32_t count,
                        const ContentDigest& headerDigest) {
    ParsedTrailer parsed;
    if (end - start < zvc2MinimumSize(count)) return parsed;
    // The entries must leave room for L and the end.
    const int64_t entriesLimit = end - zvc2LengthSize - trailerEndSize;
    TrailerScanner scanner(archive, start, entriesLimit, headerDigest);
    uint8_t tag[trailerTagSize];
    scanner.take(tag, trailerTagSize);
    parsed.fileDigests = readDigests(scanner, count);
    for (uint32_t i = 0; i < count && scanner.sound(); ++i) {
        FileMetadata file;
        file.entry = scanner.entryMetadata();
        file.flags = uint32_t(scanner.number(4));
        parsed.fileMetadata.push_back(file);
    }
    const uint64_t extraCount = scanner.number(4);
    // Each entry takes at least zvc2EntryFixedSize bytes, so a damaged
    // count ends the loop as soon as the bytes run out.
    for (uint64_t i = 0; i < extraCount && scanner.sound(); ++i) {
        parsed.extraEntries.push_back(readExtraEntry(scanner));
        if (!extraEntryIsValid(parsed.extraEntries.back())) parsed.entriesValid = false;
    }
    const bool entriesEndRight = scanner.sound() && scanner.position() == entriesLimit;
    scanner.setLimit(end - 8);
    parsed.lengthMatches = scanner.number(8) == uint64_t(end - start);
    readTrailerEnd(archive, scanner, end, parsed);
    parsed.sound = entriesEndRight && scanner.sound();
    if (!parsed.sound) parsed.fileDigests.clear();
    if (!parsed.sound || !parsed.entriesValid) {
        parsed.fileMetadata.clear();
        parsed.extraEntries.clear();
    }
    return parsed;
}

// The checksums of a trailer whose structure is not sound: the place right
// after its tag, as far as the trailer reaches.
std::vector<uint64_t> digestsAfterTag(std::FILE* archive, int64_t start, int64_t end, uint32_t count,
                                      const ContentDigest& headerDigest) {
    const int64_t room = (end - trailerEndSize - start - trailerTagSize) / 8;
    TrailerScanner scanner(archive, start + trailerTagSize, end, headerDigest);
    return readDigests(scanner, room < int64_t(count) ? uint32_t(room < 0 ? 0 : room) : count);
}

// Where exact "zvc2" tags stand in [from, to], the last first (at most
// maxTagCandidates of them).
std::vector<int64_t> zvc2TagsBefore(std::FILE* archive, int64_t from, int64_t to) {
    std::vector<int64_t> found;
    constexpr int64_t chunk = 1 << 16;
    std::vector<uint8_t> bytes(size_t(chunk + trailerTagSize));
    for (int64_t end = to + trailerTagSize; end > from && int(found.size()) < maxTagCandidates;) {
        const int64_t begin = end - chunk - trailerTagSize > from ? end - chunk - trailerTagSize : from;
        const size_t length = size_t(end - begin);
        if (!readAt(archive, begin, bytes.data(), length)) break;
        for (int64_t i = int64_t(length) - trailerTagSize; i >= 0 && int(found.size()) < maxTagCandidates; --i)
            if (std::memcmp(&bytes[size_t(i)], zvc2Tag, trailerTagSize) == 0) found.push_back(begin + i);
        if (begin == from) break;
        end = begin + trailerTagSize - 1;
    }
    return found;
}

// What the parts of a located trailer say, put into a reading.
// `count`: the number of files the trailer was read as, `fileCount` the
// header's.
TrailerReading readingOf(TrailerKind kind, int64_t start, ParsedTrailer&& parsed, bool tagIntact, uint32_t count,
                         uint32_t fileCount, FirstLineKind firstLine) {
    const bool countFits = count == fileCount && parsed.countField == fileCount;
    TrailerReading reading;
    reading.kind = kind;
    reading.start = start;
    const bool whole = tagIntact && countFits && parsed.sound && parsed.entriesValid && parsed.lengthMatches &&
                       parsed.finalMatches && firstLine == FirstLineKind::marked;
    reading.state = whole ? TrailerState::whole : TrailerState::damaged;
    reading.countFitsHeader = count == fileCount;
    reading.fileDigests = std::move(parsed.fileDigests);
    reading.metadataRead = kind == TrailerKind::zvc2 && parsed.sound && parsed.entriesValid;
    reading.fileMetadata = std::move(parsed.fileMetadata);
    reading.extraEntries = std::move(parsed.extraEntries);
    return reading;
}

// A "zvc2" trailer at [start, end): read as the count field says and, when
// that does not fill it, as one of `fileCount` files.
TrailerReading zvc2Reading(std::FILE* archive, int64_t start, int64_t end, uint32_t countField, uint32_t fileCount,
                           bool tagIntact, FirstLineKind firstLine, const ContentDigest& headerDigest) {
    ParsedTrailer parsed = parseZvc2(archive, start, end, countField, headerDigest);
    if (!parsed.sound && countField != fileCount) {
        ParsedTrailer asHeaderSays = parseZvc2(archive, start, end, fileCount, headerDigest);
        if (asHeaderSays.sound) parsed = std::move(asHeaderSays);
    }
    const uint32_t count = parsed.sound ? uint32_t(parsed.fileDigests.size()) : countField;
    if (!parsed.sound) parsed.fileDigests = digestsAfterTag(archive, start, end, count, headerDigest);
    return readingOf(TrailerKind::zvc2, start, std::move(parsed), tagIntact, count, fileCount, firstLine);
}

TrailerReading zvc1Reading(std::FILE* archive, int64_t end, uint32_t count, uint32_t fileCount, bool tagIntact,
                           FirstLineKind firstLine, const ContentDigest& headerDigest) {
    const int64_t start = end - zvc1TrailerSize(count);
    ParsedTrailer parsed = parseZvc1(archive, start, end, count, headerDigest);
    return readingOf(TrailerKind::zvc1, start, std::move(parsed), tagIntact, count, fileCount, firstLine);
}

// A trailer is read as its archive's first line allows: copy entries where
// it does not name "copies" are damage, as any entry of an unknown kind is.
void refuseUnnamedCopies(TrailerReading& reading, const ArchiveHeader& header) {
    if ((extensionsOfFirstLine(header.firstLine) & extensionCopies) != 0) return;
    for (const ExtraEntry& entry : reading.extraEntries) {
        if (entry.kind != copyEntryKind) continue;
        reading.state = TrailerState::damaged;
        reading.metadataRead = false;
        reading.fileMetadata.clear();
        reading.extraEntries.clear();
        return;
    }
}

TrailerReading locateTrailer(std::FILE* archive, const ArchiveHeader& header, int64_t archiveSize);

}  // namespace

TrailerReading readTrailer(std::FILE* archive, const ArchiveHeader& header, int64_t archiveSize) {
    TrailerReading reading = locateTrailer(archive, header, archiveSize);
    refuseUnnamedCopies(reading, header);
    return reading;
}

std::string trailerBytes(const TrailerContents& contents, ContentDigest headerDigest) {
    std::string trailer(reinterpret_cast<const char*>(zvc2Tag), trailerTagSize);
    for (uint64_t digest : contents.fileDigests) appendLittleEndian(trailer, digest, 8);
    for (const FileMetadata& file : contents.fileMetadata) {
        appendEntryMetadata(trailer, file.entry);
        appendLittleEndian(trailer, file.flags, 4);
    }
    appendLittleEndian(trailer, contents.extraEntries.size(), 4);
    for (const ExtraEntry& extra : contents.extraEntries) {
        trailer.push_back(extra.kind);
        appendEntryMetadata(trailer, extra.entry);
        appendLittleEndian(trailer, extra.name.size(), 2);
        trailer += extra.name;
        if (extra.kind == copyEntryKind) {
            appendLittleEndian(trailer, extra.flags, 4);
            appendLittleEndian(trailer, extra.original, 4);
            continue;
        }
        appendLittleEndian(trailer, extra.target.size(), 2);
        trailer += extra.target;
    }
    appendLittleEndian(trailer, trailer.size() + zvc2LengthSize + trailerEndSize, 8);
    appendLittleEndian(trailer, uint32_t(contents.fileDigests.size()), 4);
    return sealed(std::move(trailer), headerDigest);
}

std::string zvc1TrailerBytes(const std::vector<uint64_t>& fileDigests, ContentDigest headerDigest) {
    std::string trailer(reinterpret_cast<const char*>(zvc1Tag), trailerTagSize);
    for (uint64_t digest : fileDigests) appendLittleEndian(trailer, digest, 8);
    appendLittleEndian(trailer, uint32_t(fileDigests.size()), 4);
    return sealed(std::move(trailer), headerDigest);
}

namespace {

TrailerReading locateTrailer(std::FILE* archive, const ArchiveHeader& header, int64_t archiveSize) {
    const int64_t bodyStart = header.bodyStart();
    const uint32_t fileCount = uint32_t(header.files.size());
    const FirstLineKind firstLine = kindOfFirstLine(header.firstLine);
    const int64_t room = archiveSize - bodyStart;
    uint8_t end[zvc2LengthSize + trailerEndSize];
    if (room < trailerEndSize || !readAt(archive, archiveSize - trailerEndSize, end + zvc2LengthSize, trailerEndSize))
        return TrailerReading{};
    const uint32_t countField = uint32_t(littleEndian(end + zvc2LengthSize, 4));
    const bool roomForLength = room >= zvc2MinimumSize(0) &&
                               readAt(archive, archiveSize - zvc2LengthSize - trailerEndSize, end, zvc2LengthSize);
    const uint64_t lengthField = roomForLength ? littleEndian(end, 8) : 0;
    const bool lengthFits = lengthField >= uint64_t(zvc2MinimumSize(0)) && lengthField <= uint64_t(room);
    ContentDigest headerDigest;
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.bytes.data()), header.bytes.size());

    // An exact tag where the trailer's own fields place it.
    if (lengthFits && tagAt(archive, archiveSize - int64_t(lengthField), zvc2Tag))
        return zvc2Reading(archive, archiveSize - int64_t(lengthField), archiveSize, countField, fileCount, true,
                           firstLine, headerDigest);
    for (uint32_t count : {countField, fileCount}) {
        if (zvc1TrailerSize(count) <= room && tagAt(archive, archiveSize - zvc1TrailerSize(count), zvc1Tag))
            return zvc1Reading(archive, archiveSize, count, fileCount, true, firstLine, headerDigest);
    }
    // An archive that says it has no trailer is read as it says, unless one
    // stands exactly in its place.
    if (firstLine == FirstLineKind::plain) return TrailerReading{};

    // A damaged length: an exact tag whose structure, read as the header
    // counts the files, ends exactly at the end.
    if (zvc2MinimumSize(fileCount) <= room) {
        for (int64_t start : zvc2TagsBefore(archive, bodyStart, archiveSize - zvc2MinimumSize(fileCount))) {
            if (parseZvc2(archive, start, archiveSize, fileCount, headerDigest).sound)
                return zvc2Reading(archive, start, archiveSize, countField, fileCount, true, firstLine, headerDigest);
        }
    }
    // A damaged tag: the count fits the header, so the length (zvc2) or the
    // count (zvc1) says where the trailer begins.
    if (countField != fileCount) return TrailerReading{};
    if (lengthFits && lengthField >= uint64_t(zvc2MinimumSize(fileCount))) {
        const int64_t start = archiveSize - int64_t(lengthField);
        if (parseZvc2(archive, start, archiveSize, fileCount, headerDigest).sound)
            return zvc2Reading(archive, start, archiveSize, countField, fileCount, false, firstLine, headerDigest);
    }
    if (zvc1TrailerSize(fileCount) <= room)
        return zvc1Reading(archive, archiveSize, fileCount, fileCount, false, firstLine, headerDigest);
    return TrailerReading{};
}

}  // namespace

void reportMissingTrailer(const char* archiveName, const char* consequence) {
    reportError("Archive %s is truncated or its end is damaged (no checksum trailer)%s\n", archiveName, consequence);
}

void reportDamagedHeaderOrTrailer(const char* archiveName) {
    reportError("Archive %s: header or trailer damaged\n", archiveName);
}

void reportUnknownKind(const char* archiveName, const LineBuffer& firstLine) {
    reportError("Archive %s: unknown kind of archive (first line \"%s\"), read as far as it can be\n", archiveName,
                printableName(firstLine.text).c_str());
}

}  // namespace zerva
