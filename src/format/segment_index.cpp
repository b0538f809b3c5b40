// Writing and checking the member index of a segmented archive.
#include "format/segment_index.h"

#include <sys/stat.h>

#include <cstring>

#include "framework/content_digest.h"

namespace zerva {

namespace {

constexpr char indexTag[segmentIndexTagSize + 1] = "zvs1";

void appendLittleEndian(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

uint64_t littleEndianAt(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

uint64_t indexChecksum(const std::string& headerBytes, const char* indexBytes, size_t length) {
    ContentDigest digest;
    digest.add(reinterpret_cast<const uint8_t*>(headerBytes.data()), headerBytes.size());
    digest.add(reinterpret_cast<const uint8_t*>(indexBytes), length);
    return digest.value();
}

SegmentIndexReading refused(const char* problem) {
    SegmentIndexReading reading;
    reading.problem = problem;
    return reading;
}

}  // namespace

std::string segmentIndexBytes(const std::string& headerBytes, const std::vector<uint64_t>& memberLengths) {
    std::string index(indexTag, size_t(segmentIndexTagSize));
    for (uint64_t length : memberLengths) appendLittleEndian(index, length);
    appendLittleEndian(index, indexChecksum(headerBytes, index.data(), index.size()));
    return index;
}

SegmentIndexReading parseSegmentIndex(const std::string& tail, const std::string& headerBytes, uint32_t memberCount,
                                      uint64_t archiveSize) {
    const size_t size = size_t(segmentIndexSize(memberCount));
    if (tail.size() != size || archiveSize < headerBytes.size() + size) return refused("index missing");
    if (tail.compare(0, size_t(segmentIndexTagSize), indexTag) != 0) return refused("index missing");
    if (littleEndianAt(tail, size - 8) != indexChecksum(headerBytes, tail.data(), size - 8))
        return refused("index damaged");
    SegmentIndexReading reading;
    uint64_t members = 0;
    const uint64_t room = archiveSize - headerBytes.size() - size;
    for (uint32_t k = 0; k < memberCount; ++k) {
        const uint64_t length = littleEndianAt(tail, size_t(segmentIndexTagSize) + 8 * size_t(k));
        if (length == 0 || length > room - members) return refused("member lengths do not fit the archive");
        members += length;
        reading.memberLengths.push_back(length);
    }
    if (members != room) return refused("member lengths do not fit the archive");
    reading.valid = true;
    return reading;
}

SegmentIndexReading readSegmentIndex(std::FILE* archive, const std::string& headerBytes, uint32_t memberCount) {
    struct stat info;
    if (fstat(fileno(archive), &info) != 0) return refused("index cannot be read");
    const uint64_t archiveSize = uint64_t(info.st_size);
    const uint64_t size = uint64_t(segmentIndexSize(memberCount));
    if (archiveSize < size) return refused("index missing");
    std::string tail(size_t(size), '\0');
    if (fseeko(archive, off_t(archiveSize - size), SEEK_SET) != 0 ||
        std::fread(&tail[0], 1, tail.size(), archive) != tail.size())
        return refused("index cannot be read");
    return parseSegmentIndex(tail, headerBytes, memberCount, archiveSize);
}

}  // namespace zerva
