// Writing the segmented archive's header and reading it back strictly: a
// header that a writer of this format cannot have made is refused whole,
// before any member is decoded.
#include "format/segmented_header.h"

#include <cstring>

#include "deflate/deflate_encoder.h"
#include "deflate/inflate_stream.h"
#include "format/archive_header.h"

namespace zerva {

namespace {

constexpr size_t prefixLength = 15;  // strlen(segmentedPrefix)
constexpr size_t packedWordLength = 7;  // strlen(packedHeaderWord)
constexpr size_t lineEndLength = 2;
constexpr uint64_t packedLinesAllowance = uint64_t(1) << 20;
// The deflate parameters of packed lines: zlib's level 9 over its largest window.
constexpr DeflateParameters packedLinesDeflate{9, 15, 8, DeflateStrategy::Default, DeflateFlavour::Zlib};
// What a packed stream may inflate to while it is read: as much as deflate
// can make of its bytes; the bound of packedLinesRatio is checked on the whole.
constexpr InflateLimits packedLinesReadLimits{1032, packedLinesAllowance, UINT64_MAX / 2};

// A decimal number without sign or leading zeros, at most `limit`; advances
// `at` past it.  False when there is none or it is larger.
bool parseDecimal(const std::string& bytes, size_t& at, uint64_t limit, uint64_t& value) {
    const size_t start = at;
    value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        const uint64_t digit = uint64_t(bytes[at] - '0');
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    if (at == start) return false;
    return !(bytes[start] == '0' && at - start > 1);
}

bool expectText(const std::string& bytes, size_t& at, const char* text) {
    const size_t length = std::strlen(text);
    if (bytes.compare(at, length, text) != 0) return false;
    at += length;
    return true;
}

// The words of known extensions after "zerva segments ", each followed by
// a space, in the order extensionWords writes them.
bool parseExtensionWords(const std::string& bytes, size_t& at, uint32_t& extensions) {
    extensions = 0;
    const size_t start = at;
    while (at < bytes.size() && bytes[at] >= 'a' && bytes[at] <= 'z') {
        while (at < bytes.size() && bytes[at] >= 'a' && bytes[at] <= 'z') ++at;
        if (!expectText(bytes, at, " ")) return false;
    }
    const std::string words = bytes.substr(start, at - start);
    for (uint32_t candidate = 0; candidate <= knownExtensions; ++candidate) {
        if ((candidate & ~knownExtensions) == 0 && extensionWords(candidate) == words) {
            extensions = candidate;
            return true;
        }
    }
    return false;
}

bool parseFirstLine(const std::string& bytes, size_t& at, SegmentedHeader& header, bool& packed) {
    if (!expectText(bytes, at, segmentedPrefix)) return false;
    packed = expectText(bytes, at, packedHeaderWord);
    if (!parseExtensionWords(bytes, at, header.extensions)) return false;
    if (!expectText(bytes, at, "-c")) return false;
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return false;
    header.level = bytes[at++] - '0';
    uint64_t members = 0;
    if (!expectText(bytes, at, " ") || !parseDecimal(bytes, at, maxMemberCount, members) || members == 0) return false;
    if (!expectText(bytes, at, " ") || !parseDecimal(bytes, at, maxSegmentSize, header.segmentSize)) return false;
    header.memberCount = uint32_t(members);
    return header.segmentSize >= minSegmentSize && expectText(bytes, at, "\r\n");
}

bool isNameByte(char c) { return c != '\n' && c != '\r' && c != char(headerEndByte) && c != '\0'; }

bool parseFileLine(const std::string& bytes, size_t& at, SegmentedEntry& entry) {
    const size_t start = at;
    if (!parseDecimal(bytes, at, maxStoredFileSize, entry.size) || !expectText(bytes, at, "\t")) return false;
    const size_t nameStart = at;
    while (at < bytes.size() && isNameByte(bytes[at])) ++at;
    if (at == nameStart || at - start > size_t(maxLineLength)) return false;
    entry.name.assign(bytes, nameStart, at - nameStart);
    return expectText(bytes, at, "\r\n");
}

// "stored START LENGTH": a run after the one before (not touching it), of
// at least one byte, within the total.
bool parseStoredRun(const std::string& bytes, size_t& at, uint64_t total, const std::vector<StoredRun>& before,
                    StoredRun& run) {
    if (!expectText(bytes, at, storedRunWord) || !parseDecimal(bytes, at, maxStoredFileSize, run.start) ||
        !expectText(bytes, at, " ") || !parseDecimal(bytes, at, maxStoredFileSize, run.length) ||
        !expectText(bytes, at, "\r\n"))
        return false;
    if (!before.empty() && run.start <= before.back().start + before.back().length) return false;
    return run.length != 0 && run.start <= total && run.length <= total - run.start;
}

bool packedLinesWithinBound(uint64_t lines, uint64_t packed) {
    return lines <= packedLinesAllowance || lines / packedLinesRatio <= packed;
}

// The lines as one raw deflate stream, or nothing when they stay plain:
// fewer than smallestPackedLines bytes, no shorter packed, or more than the
// reader's bound allows for the stream.
std::vector<uint8_t> packedLines(const std::string& lines) {
    std::vector<uint8_t> packed;
    if (lines.size() < smallestPackedLines) return packed;
    DeflateEncoder encoder;
    if (deflateRaw(encoder, reinterpret_cast<const uint8_t*>(lines.data()), lines.size(), packedLinesDeflate,
                   packed) != DeflateResult::Done ||
        packed.size() >= lines.size() || !packedLinesWithinBound(lines.size(), packed.size()))
        packed.clear();
    return packed;
}

SegmentedHeaderReading refused(const char* problem) {
    SegmentedHeaderReading reading;
    reading.problem = problem;
    return reading;
}

// The file and stored-run lines of packed header bytes, inflated, with the
// end byte after them; false when the stream is damaged, out of bounds, or
// not followed by the end byte alone.
bool unpackLines(const std::string& bytes, size_t at, std::string& lines) {
    InflatedStream inflated;
    inflateRawStream(reinterpret_cast<const uint8_t*>(bytes.data()) + at, bytes.size() - at, packedLinesReadLimits,
                     inflated);
    if (inflated.status != InflateStatus::Inflated || at + inflated.compressedSize + 1 != bytes.size() ||
        bytes.back() != char(headerEndByte) ||
        !packedLinesWithinBound(inflated.bytes.size(), inflated.compressedSize))
        return false;
    lines.assign(inflated.bytes.begin(), inflated.bytes.end());
    lines += char(headerEndByte);
    return true;
}

bool isPackedFirstLine(const std::string& line) {
    return line.compare(0, prefixLength, segmentedPrefix) == 0 &&
           line.compare(prefixLength, packedWordLength, packedHeaderWord) == 0;
}

// The deflate stream after a packed header's first line, then its end byte.
SegmentedHeaderReading readPackedLines(std::FILE* archive, std::string& bytes) {
    InflatedStream inflated;
    std::vector<uint8_t> read;
    inflateRawFromFile(archive, packedLinesReadLimits, inflated, read);
    bytes.append(read.begin(), read.end());
    if (inflated.status != InflateStatus::Inflated) return refused("bad packed lines");
    const int end = getc_unlocked(archive);
    if (end != headerEndByte) return refused("no end of header");
    bytes.push_back(char(end));
    return parseSegmentedHeader(bytes);
}

}  // namespace

uint64_t memberCountFor(uint64_t total, uint64_t segmentSize) {
    if (total == 0) return 1;
    return total / segmentSize + (total % segmentSize != 0 ? 1 : 0);
}

std::string segmentedHeaderBytes(const SegmentedHeader& header) {
    std::string lines;
    for (const SegmentedEntry& entry : header.files) lines += std::to_string(entry.size) + '\t' + entry.name + "\r\n";
    for (const StoredRun& run : header.stored)
        lines += storedRunWord + std::to_string(run.start) + ' ' + std::to_string(run.length) + "\r\n";
    const std::vector<uint8_t> packed = packedLines(lines);
    std::string bytes = segmentedPrefix;
    if (!packed.empty()) bytes += packedHeaderWord;
    bytes += extensionWords(header.extensions) + "-c";
    bytes += char('0' + header.level);
    bytes += ' ' + std::to_string(header.memberCount) + ' ' + std::to_string(header.segmentSize) + "\r\n";
    if (packed.empty())
        bytes += lines;
    else
        bytes.append(packed.begin(), packed.end());
    bytes += char(headerEndByte);
    return bytes;
}

bool isSegmentedFirstLine(const char* line, size_t length) {
    return length >= prefixLength && std::memcmp(line, segmentedPrefix, prefixLength) == 0;
}

SegmentedHeaderReading parseSegmentedHeader(const std::string& headerBytes) {
    SegmentedHeaderReading reading;
    size_t at = 0;
    if (!parseFirstLine(headerBytes, at, reading.header, reading.packed)) return refused("bad first line");
    std::string unpacked;
    if (reading.packed) {
        if (!unpackLines(headerBytes, at, unpacked)) return refused("bad packed lines");
        at = 0;
    }
    const std::string& bytes = reading.packed ? unpacked : headerBytes;
    uint64_t total = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        SegmentedEntry entry;
        if (!parseFileLine(bytes, at, entry)) return refused("bad file line");
        if (entry.size > maxStoredFileSize - total) return refused("sizes total more than 2^63 - 1");
        total += entry.size;
        reading.header.files.push_back(std::move(entry));
    }
    while (at < bytes.size() && bytes[at] != char(headerEndByte)) {
        StoredRun run;
        if (reading.header.level == 0 || !parseStoredRun(bytes, at, total, reading.header.stored, run))
            return refused(reading.header.stored.empty() ? "bad file line" : "bad stored run");
        reading.header.stored.push_back(run);
    }
    if (at + 1 != bytes.size()) return refused("no end of header");
    if (plannedMemberCount(total, reading.header.stored, reading.header.segmentSize) != reading.header.memberCount)
        return refused("sizes do not give the number of segments");
    reading.valid = true;
    reading.bytes = headerBytes;
    return reading;
}

SegmentedHeaderReading readSegmentedHeader(std::FILE* archive) {
    // Lines are read up to their longest possible length only, so that a
    // damaged archive is never read whole into memory.
    constexpr size_t longestLine = size_t(maxLineLength) + lineEndLength;
    std::string bytes;
    size_t lineLength = 0;
    bool firstLine = true;
    for (int c; (c = getc_unlocked(archive)) != EOF;) {
        bytes.push_back(char(c));
        if (c == headerEndByte) return parseSegmentedHeader(bytes);
        if (c == '\n' && firstLine) {
            if (isPackedFirstLine(bytes)) return readPackedLines(archive, bytes);
            firstLine = false;
        }
        lineLength = c == '\n' ? 0 : lineLength + 1;
        if (lineLength > longestLine) return refused("bad file line");
    }
    return refused("no end of header");
}

std::vector<MemberPlan> membersOf(const SegmentedHeader& header) {
    std::vector<uint64_t> sizes;
    for (const SegmentedEntry& entry : header.files) sizes.push_back(entry.size);
    return planMembers(sizes, header.stored, header.level, header.segmentSize);
}

std::string memberHeaderBytes(const SegmentedHeader& header, const MemberPlan& member, uint32_t extensions) {
    std::string bytes = firstLineBytes(char('0' + member.level), extensions);
    for (const SegmentPart& part : member.parts)
        bytes += std::to_string(part.length) + '\t' + header.files[part.file].name + "\r\n";
    bytes.push_back(char(headerEndByte));
    return bytes;
}

}  // namespace zerva
