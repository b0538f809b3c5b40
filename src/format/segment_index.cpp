// Writing and checking the member index of a segmented archive, and the
// digest that binds a member to its place.
#include "format/segment_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "framework/content_digest.h"

namespace zerva {

namespace {

// The extra byte holds the closing NUL: the compare calls below take a tag as a C string and find
// its length by that NUL.
constexpr char boundTag[segmentIndexTagSize + 1] = "zvs2";
constexpr char unboundTag[segmentIndexTagSize + 1] = "zvs1";
constexpr size_t digestBlockSize = size_t(1) << 16;

void appendLittleEndian(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

// The caller must make sure that eight bytes stand at `at`; nothing is checked here.
uint64_t littleEndianAt(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// The header goes in before the index, so an index passes only beside the very header it was
// written for.
uint64_t indexChecksum(const std::string& headerBytes, const char* indexBytes, size_t length) {
    ContentDigest digest;
    digest.add(reinterpret_cast<const uint8_t*>(headerBytes.data()), headerBytes.size());
    digest.add(reinterpret_cast<const uint8_t*>(indexBytes), length);
    return digest.value();
}

// Starts a fresh reading, so that lengths and digests gathered before the failure do not reach the
// caller.
SegmentIndexReading refused(const char* problem) {
    SegmentIndexReading reading;
    reading.problem = problem;
    return reading;
}

// Must come last when an index is built, as it covers all that `index` holds. The checksum is
// computed before the append begins, so it never covers its own eight bytes.
void appendChecksum(std::string& index, const std::string& headerBytes) {
    appendLittleEndian(index, indexChecksum(headerBytes, index.data(), index.size()));
}

// The index of one kind at the end of `tail`: its tag and checksum.
bool indexOfKindAtEnd(const std::string& tail, const std::string& headerBytes, const char* tag, size_t size,
                      std::string& index) {
    // Without this test the subtraction below would wrap around. `index` is overwritten even when
    // the tag or checksum then fails, so it means something only after true.
    if (tail.size() < size) return false;
    index = tail.substr(tail.size() - size);
    return index.compare(0, size_t(segmentIndexTagSize), tag) == 0 &&
           littleEndianAt(index, size - 8) == indexChecksum(headerBytes, index.data(), size - 8);
}

}  // namespace

// Entries carry no number: a member's place in the vector is its place in the archive. Two members
// give the tag, 32 bytes of entries and 8 of checksum.
std::string segmentIndexBytes(const std::string& headerBytes, const std::vector<IndexedMember>& members) {
    std::string index(boundTag, size_t(segmentIndexTagSize));
    for (const IndexedMember& member : members) {
        appendLittleEndian(index, member.length);
        appendLittleEndian(index, member.digest);
    }
    appendChecksum(index, headerBytes);
    return index;
}

std::string unboundSegmentIndexBytes(const std::string& headerBytes, const std::vector<uint64_t>& memberLengths) {
    std::string index(unboundTag, size_t(segmentIndexTagSize));
    for (uint64_t length : memberLengths) appendLittleEndian(index, length);
    appendChecksum(index, headerBytes);
    return index;
}

// `tail` must end where the archive ends, since both kinds are sought backwards from its end. The
// bound kind is tried first, then the unbound one, and the lengths are believed only when they
// fill the archive exactly.
SegmentIndexReading parseSegmentIndex(const std::string& tail, const std::string& headerBytes, uint32_t memberCount,
                                      uint64_t archiveSize) {
    const size_t boundSize = size_t(boundIndexSize(memberCount));
    const size_t unboundSize = size_t(unboundIndexSize(memberCount));
    SegmentIndexReading reading;
    std::string index;
    if (indexOfKindAtEnd(tail, headerBytes, boundTag, boundSize, index)) {
        reading.bound = true;
    } else if (!indexOfKindAtEnd(tail, headerBytes, unboundTag, unboundSize, index)) {
        // Say "damaged" when a tag of either kind stands where it should.
        const bool tagged = (tail.size() >= boundSize &&
                             tail.compare(tail.size() - boundSize, size_t(segmentIndexTagSize), boundTag) == 0) ||
                            (tail.size() >= unboundSize &&
                             tail.compare(tail.size() - unboundSize, size_t(segmentIndexTagSize), unboundTag) == 0);
        return refused(tagged ? "index damaged" : "index missing");
    }
    reading.size = int64_t(index.size());
    // Keeps the unsigned subtraction for `room` from wrapping when header and index together
    // exceed the archive.
    if (archiveSize < headerBytes.size() + index.size()) return refused("index missing");
    const size_t entrySize = size_t(reading.bound ? boundIndexEntrySize : unboundIndexEntrySize);
    uint64_t members = 0;
    const uint64_t room = archiveSize - headerBytes.size() - index.size();
    for (uint32_t k = 0; k < memberCount; ++k) {
        const size_t at = size_t(segmentIndexTagSize) + entrySize * size_t(k);
        const uint64_t length = littleEndianAt(index, at);
        // `members` never exceeds `room`, so the subtraction cannot wrap, whereas adding a huge
        // length first could overflow. With room 100 and lengths 60 and 50, the second is refused
        // because 50 > 40. A member of no bytes is refused too.
        if (length == 0 || length > room - members) return refused("member lengths do not fit the archive");
        members += length;
        reading.memberLengths.push_back(length);
        if (reading.bound) reading.memberDigests.push_back(littleEndianAt(index, at + 8));
    }
    // A smaller sum would leave bytes that belong to no member: 60 and 30 in a room of 100 are
    // refused.
    if (members != room) return refused("member lengths do not fit the archive");
    reading.valid = true;
    return reading;
}

SegmentIndexReading readSegmentIndex(std::FILE* archive, const std::string& headerBytes, uint32_t memberCount) {
    struct stat info;
    if (fstat(fileno(archive), &info) != 0) return refused("index cannot be read");
    const uint64_t archiveSize = uint64_t(info.st_size);
    const uint64_t wanted = uint64_t(boundIndexSize(memberCount));
    // An archive shorter than a bound index is read whole, so the seek offset below cannot go
    // negative; parseSegmentIndex then decides what the bytes are.
    const uint64_t size = archiveSize < wanted ? archiveSize : wanted;
    std::string tail(size_t(size), '\0');
    if (fseeko(archive, off_t(archiveSize - size), SEEK_SET) != 0 ||
        std::fread(&tail[0], 1, tail.size(), archive) != tail.size())
        return refused("index cannot be read");
    return parseSegmentIndex(tail, headerBytes, memberCount, archiveSize);
}

// Reads by explicit offset, so the descriptor's own position does not move. `digest` is set only
// on success, and a length of 0 gives the digest of no bytes.
bool digestOfRange(int fd, uint64_t offset, uint64_t length, uint64_t& digest) {
    ContentDigest content;
    std::string block(digestBlockSize, '\0');
    for (uint64_t done = 0; done < length;) {
        // A length of 100,000 is asked for as 65,536 bytes and then 34,464, if no read comes back
        // short.
        const size_t want = size_t(length - done < digestBlockSize ? length - done : digestBlockSize);
        const ssize_t got = pread(fd, &block[0], want, off_t(offset + done));
        // An error, or the file's end before `length` bytes, fails the whole range; a short read
        // just goes round again from where it stopped.
        if (got <= 0) return false;
        content.add(reinterpret_cast<const uint8_t*>(block.data()), size_t(got));
        done += uint64_t(got);
    }
    digest = content.value();
    return true;
}

}  // namespace zerva
