// Finding members by their structure: one pass over the archive collects
// the places where a member's first line or an index's tag begins; starts
// and ends are then chosen among those places, a bounded number per member.
#include "segments/member_search.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zerva {

namespace {

constexpr size_t scanBlockSize = size_t(1) << 20;
// Places a member looks at for its start or its end, beyond which it is
// taken as not found.
constexpr size_t placesLooked = 64;
constexpr uint64_t trailerEndSize = 20;  // L (8), F (4), the final checksum (8)
constexpr char trailerTag[] = "\xff\xff\xffzvc2";
constexpr size_t trailerTagSize = sizeof trailerTag - 1;
constexpr const char* indexTags[] = {"zvs2", "zvs1"};
constexpr size_t indexTagSize = 4;

uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

bool readExactly(int fd, uint64_t offset, void* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, static_cast<char*>(into) + done, length - done, off_t(offset + done));
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// A place that may start a member or end one.
struct Mark {
    uint64_t at;
    bool firstLine;  // a member's first line begins here (else an index's tag or the archive's end)
};

// Every place from `from` on where one of `firstLines` or an index tag
// begins, in order, and the archive's end.
bool collectMarks(int fd, uint64_t archiveSize, uint64_t from, const std::vector<std::string>& firstLines,
                  std::vector<Mark>& marks) {
    size_t longest = indexTagSize;
    for (const std::string& line : firstLines) longest = std::max(longest, line.size());
    std::vector<char> block(scanBlockSize + longest);
    for (uint64_t start = from; start < archiveSize;) {
        const size_t length = size_t(std::min<uint64_t>(block.size(), archiveSize - start));
        if (!readExactly(fd, start, block.data(), length)) return false;
        const bool last = start + length == archiveSize;
        // Marks that begin in the overlap are the next block's.
        const size_t scanned = last ? length : length - (longest - 1);
        for (const char* at = block.data(); (at = static_cast<const char*>(std::memchr(
                                                at, 'z', size_t(block.data() + scanned - at)))) != nullptr;
             ++at) {
            const size_t room = size_t(block.data() + length - at);
            const uint64_t place = start + uint64_t(at - block.data());
            bool lineHere = false;
            for (const std::string& line : firstLines)
                lineHere = lineHere || (room >= line.size() && std::memcmp(at, line.data(), line.size()) == 0);
            if (lineHere) {
                marks.push_back({place, true});
                continue;
            }
            for (const char* tag : indexTags)
                if (room >= indexTagSize && std::memcmp(at, tag, indexTagSize) == 0) marks.push_back({place, false});
        }
        start += scanned;
    }
    marks.push_back({archiveSize, false});
    return true;
}

// Whether member bytes from `start` to `end` end with a trailer of `parts`
// files: its length and count in its last bytes, its tag where the length
// puts it.
bool trailerEndsAt(int fd, uint64_t start, uint64_t headerLength, uint64_t end, uint32_t parts) {
    if (end < start + headerLength + trailerEndSize + trailerTagSize) return false;
    unsigned char last[trailerEndSize];
    if (!readExactly(fd, end - trailerEndSize, last, sizeof last)) return false;
    const uint64_t length = littleEndian(last, 8);
    if (littleEndian(last + 8, 4) != parts || length < trailerEndSize + trailerTagSize ||
        length > end - start - headerLength)
        return false;
    char tag[trailerTagSize];
    return readExactly(fd, end - length, tag, sizeof tag) && std::memcmp(tag, trailerTag, trailerTagSize) == 0;
}

// The length of the member's header found at `at`; 0 when none is there.
uint64_t headerAt(int fd, uint64_t at, const ExpectedMember& member) {
    for (const std::string& header : member.headers) {
        std::string bytes(header.size(), '\0');
        if (readExactly(fd, at, &bytes[0], bytes.size()) && bytes == header) return header.size();
    }
    return 0;
}

// The first mark after `after`, as an index into `marks`.
size_t firstMarkAfter(const std::vector<Mark>& marks, uint64_t after) {
    return size_t(std::upper_bound(marks.begin(), marks.end(), after,
                                   [](uint64_t value, const Mark& mark) { return value < mark.at; }) -
                  marks.begin());
}

}  // namespace

bool findMembersByStructure(int fd, uint64_t archiveSize, uint64_t headerSize,
                            const std::vector<ExpectedMember>& members, std::vector<MemberPlace>& places) {
    places.assign(members.size(), MemberPlace{});
    if (members.empty()) return true;
    std::vector<std::string> firstLines;
    for (const std::string& header : members[0].headers) {
        const size_t lineEnd = header.find("\r\n");
        if (lineEnd != std::string::npos) firstLines.push_back(header.substr(0, lineEnd + 2));
    }
    if (firstLines.empty()) return true;
    std::vector<Mark> marks;
    if (!collectMarks(fd, archiveSize, headerSize, firstLines, marks)) return false;

    // Member by member: member 0 starts right after the container header;
    // each member ends at the first mark after its header where its
    // trailer fits; the next one starts there when its header is there,
    // else at the first mark after that (or after the last member's
    // header, when that member's end was not found) holding its header.
    uint64_t start = headerSize;
    uint64_t after = headerSize;
    for (size_t k = 0; k < members.size(); ++k) {
        uint64_t headerLength = k == 0 ? headerAt(fd, start, members[0]) : 0;
        // Member 0 starts there even when its header is damaged: its end is
        // still looked for after the shortest header it may have.
        if (k == 0 && headerLength == 0) {
            headerLength = members[0].headers.front().size();
            for (const std::string& header : members[0].headers) headerLength = std::min<uint64_t>(headerLength, header.size());
        }
        if (k > 0) {
            const size_t from = firstMarkAfter(marks, after - 1);
            for (size_t i = from; i < marks.size() && i < from + placesLooked && headerLength == 0; ++i) {
                if (!marks[i].firstLine) continue;
                headerLength = headerAt(fd, marks[i].at, members[k]);
                if (headerLength != 0) start = marks[i].at;
            }
        }
        if (headerLength == 0) continue;
        after = start + headerLength;
        const size_t from = firstMarkAfter(marks, after);
        for (size_t i = from; i < marks.size() && i < from + placesLooked; ++i) {
            if (!trailerEndsAt(fd, start, headerLength, marks[i].at, members[k].parts)) continue;
            places[k] = {true, start, marks[i].at - start};
            after = marks[i].at;
            break;
        }
    }
    return true;
}

}  // namespace zerva
