// Fuzz target: a whole extracting run on arbitrary archive bytes, in-process,
// in a scratch directory that is emptied before every input; afterwards no
// existing file may have changed, nothing may have been written through a
// symbolic link or beside the working directory.  Built twice:
// for levels 0 and 1 (cheap tables, many runs), and for level 4 (the
// default, seeded with archives the program made).  Inputs at other levels,
// and inputs that a run refuses before its coding pass ("not a zerva file",
// "incomplete"), are passed over: those runs end as failed runs by design.
// Archives with a checksum trailer of either kind ("zvc2" placed by its
// length field, "zvc1" by its count): for every second input whose trailer
// tag stands where it belongs, the final checksum is made to match, so
// that damage to the body and to the trailer's metadata and entries meets
// the per-file and structure checks (and not only "header or trailer
// damaged").  A run that ends with status 0 on an archive with such a
// trailer, or a marked one, must have given back every file with the
// checksum its trailer holds.
// Segmented archives ("zerva segments -cN M S") go through their own
// reader, whose members are decoded on threads of their own; a member that
// fails (its failure given back by the reader) is a finding, as is a
// failure that stops the reading.  For every second one whose bound index
// ("zvs2") stands where the header's member count puts it and whose
// lengths fit, the members' digests and the index checksum are made to
// match, so that damage to a member meets the member's own checks (and not
// only its digest), and damage to the lengths the search by structure.
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_access.h"
#include "format/archive_header.h"
#include "archive/archive_reader.h"
#include "format/segment_index.h"
#include "format/segmented_header.h"
#include "segments/segmented_reader.h"
#include "fuzz_support.h"

#ifndef ZERVA_FUZZ_LEVEL_MASK
#define ZERVA_FUZZ_LEVEL_MASK 0x3  // bit k set: level k is fuzzed
#endif

namespace {

using namespace zerva;

// Header lines may declare at most this many bytes in all, so that one
// input cannot ask for minutes of legitimate decoding (the modelling levels
// decode a few kilobytes a second under the sanitizers).
constexpr int64_t maxDeclaredBytes[2] = {1 << 20, 16 << 10};  // level 0, levels 1 to 9

// A segmented archive whose header is sound, at an allowed level, whose
// files total at most the level's bound.
bool isSegmentedWithinBounds(const uint8_t* data, size_t size) {
    std::FILE* f = fuzz::memoryFile(data, size);
    const SegmentedHeaderReading reading = readSegmentedHeader(f);
    std::fclose(f);
    if (!reading.valid || !((ZERVA_FUZZ_LEVEL_MASK >> reading.header.level) & 1)) return false;
    uint64_t total = 0;
    for (const SegmentedEntry& entry : reading.header.files) total += entry.size;
    return total <= uint64_t(maxDeclaredBytes[reading.header.level > 0]);
}

// The checks the run makes before its coding pass, done here without
// ending the run: a first line beginning with "zerva -" at an allowed level, an end
// byte after it, and declared sizes within bounds.
bool runReachesCodingPass(const uint8_t* data, size_t size) {
    std::FILE* f = fuzz::memoryFile(data, size);
    LineBuffer line;
    bool ok = readLine(f, line) && isArchiveFirstLine(line) && ((ZERVA_FUZZ_LEVEL_MASK >> levelOfFirstLine(line)) & 1);
    const int64_t maxDeclared = ok ? maxDeclaredBytes[levelOfFirstLine(line) > 0] : 0;
    if (ok) {
        int c;
        while ((c = getc_unlocked(f)) != EOF && c != headerEndByte) {
        }
        ok = c == headerEndByte;
    }
    if (ok) {
        // The header lines, as the pass will read them (it stops at the
        // first negative size or total).
        std::fseek(f, 0, SEEK_SET);
        readLine(f, line);
        int64_t declared = 0;
        while (readLine(f, line)) {
            const FileLine entry = parseFileLine(line);
            if (entry.size < 0) break;
            declared += entry.size;
            if (declared > maxDeclared) {
                ok = false;
                break;
            }
        }
    }
    std::fclose(f);
    return ok;
}

uint64_t littleEndian(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// The trailer as the format places it, read independently of the program:
// the file checksums when a "zvc2" tag stands where the length field says,
// or a "zvc1" tag where the count says.  `start` is where the trailer
// begins.
bool locateTrailer(const std::string& archive, std::vector<uint64_t>& digests, size_t& start) {
    const size_t bodyStart = archive.find('\x1a') + 1;
    if (bodyStart == 0 || archive.size() < bodyStart + 19) return false;
    const uint64_t count = littleEndian(archive, archive.size() - 12, 4);
    const uint64_t length = archive.size() >= bodyStart + 31 ? littleEndian(archive, archive.size() - 20, 8) : 0;
    if (length >= 31 + 36 * count && length <= archive.size() - bodyStart &&
        archive.compare(archive.size() - size_t(length), 7, "\xff\xff\xffzvc2") == 0) {
        start = archive.size() - size_t(length);
    } else if (19 + 8 * count <= archive.size() - bodyStart &&
               archive.compare(archive.size() - size_t(19 + 8 * count), 7, "\xff\xff\xffzvc1") == 0) {
        start = archive.size() - size_t(19 + 8 * count);
    } else {
        return false;
    }
    digests.clear();
    for (uint64_t i = 0; i < count; ++i) digests.push_back(littleEndian(archive, start + 7 + 8 * size_t(i), 8));
    return true;
}

// Makes the bound index of a segmented archive match its members (as its
// lengths cut them) and its header.
void sealBoundIndex(std::string& archive) {
    std::FILE* f = fuzz::memoryFile(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    const SegmentedHeaderReading reading = readSegmentedHeader(f);
    std::fclose(f);
    if (!reading.valid) return;
    const uint32_t count = reading.header.memberCount;
    const uint64_t indexSize = uint64_t(boundIndexSize(count));
    if (archive.size() < reading.bytes.size() + indexSize) return;
    const size_t index = archive.size() - size_t(indexSize);
    if (archive.compare(index, 4, "zvs2") != 0) return;
    std::vector<IndexedMember> members;
    uint64_t at = reading.bytes.size();
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t length = littleEndian(archive, index + 4 + 16 * size_t(k), 8);
        if (length > index - at) return;
        members.push_back({length, XXH64(archive.data() + at, size_t(length), 0)});
        at += length;
    }
    archive.replace(index, size_t(indexSize), segmentIndexBytes(reading.bytes, members));
}

// Makes the final checksum match the header and the trailer before it.
void sealTrailer(std::string& archive) {
    std::vector<uint64_t> digests;
    size_t start;
    if (!locateTrailer(archive, digests, start)) return;
    const std::string covered =
        archive.substr(0, archive.find('\x1a') + 1) + archive.substr(start, archive.size() - 8 - start);
    const uint64_t digest = XXH64(covered.data(), covered.size(), 0);
    for (int i = 0; i < 8; ++i) archive[archive.size() - 8 + size_t(i)] = char(uint8_t(digest >> (8 * i)));
}

// After a run with status 0 on a marked archive: every stored name holds
// bytes with the checksum of its line (extracted, or found identical).
void requireFilesMatchTheirChecksums(const std::string& archive) {
    std::vector<uint64_t> digests;
    size_t start;
    if (!locateTrailer(archive, digests, start)) {
        fuzz::require(archive.compare(0, 8, "zerva -c") != 0, "status 0 for a marked archive without a trailer");
        return;
    }
    std::FILE* f = fuzz::memoryFile(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    LineBuffer line;
    readLine(f, line);
    int32_t total = 0;
    for (size_t i = 0; readLine(f, line); ++i) {
        const FileLine entry = parseFileLine(line);
        total = addToTotal(total, entry.size);
        if (endsFileList(entry, total)) break;
        fuzz::require(i < digests.size(), "status 0 with more files than checksums");
        std::FILE* stored = std::fopen(withoutLeadingParents(entry.name), "rb");
        fuzz::require(stored != nullptr, "status 0 but a stored file is missing");
        const std::string bytes = fuzz::readWholeStream(stored);
        std::fclose(stored);
        fuzz::require(XXH64(bytes.data(), bytes.size(), 0) == digests[i],
                      "status 0 for a file that fails its checksum");
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zerva::fuzz::makePathArgumentsAbsolute(argc, argv);
    fuzz::enterScratchDirectory("extract");
    fuzz::silenceStandardOutput();
    return 0;
}

[[noreturn]] void readingFailed(const char* what, const Failure& failure) {
    std::fprintf(stderr, "%s: %s", what, failure.message.c_str());
    std::abort();
}

int extractSegmented(const char* archiveName) {
    std::FILE* archive = std::fopen(archiveName, "rb");
    if (!archive) return 0;
    std::vector<Failure> memberFailures;
    SegmentedReading how{SegmentedAction::extract, AT_FDCWD, 2};
    how.memberFailures = &memberFailures;
    const Expected<int> status = readSegmentedArchive(archiveName, archive, {}, how);
    if (!status) readingFailed("the segmented reading failed", status.failure());
    if (!memberFailures.empty()) readingFailed("a member failed", memberFailures.front());
    return status.value();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (isSegmentedWithinBounds(data, size)) {
        fuzz::placeSentinels();
        std::string bytes(reinterpret_cast<const char*>(data), size);
        if (size % 2 == 0) sealBoundIndex(bytes);
        fuzz::writeWholeFile("fuzz.zrv", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        extractSegmented("fuzz.zrv");
        std::fflush(stdout);
        fuzz::checkSentinels();
        return 0;
    }
    if (!runReachesCodingPass(data, size)) return -1;  // -1: not kept in the corpus
    fuzz::placeSentinels();
    const char* archiveName = "fuzz.zrv";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size % 2 == 0) sealTrailer(bytes);
    fuzz::writeWholeFile(archiveName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::FILE* archive = std::fopen(archiveName, "rb");
    if (!archive) return 0;
    int status;
    {
        Expected<int> result = runCodingPass(archiveName, archive, CoderMode::decompress, {});
        // Reading a damaged archive that got this far never ends the run.
        if (!result) fuzz::propertyFailed(result.failure().message.c_str());
        status = *result;
    }
    std::fflush(stdout);
    fuzz::checkSentinels();
    if (status == 0) requireFilesMatchTheirChecksums(bytes);
    return 0;
}
