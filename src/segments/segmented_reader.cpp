// The segmented reader.  The parent checks the header and the index,
// decides which members hold chosen files, prepares the targets of files
// in several parts, and runs one worker per member needed.  A worker
// checks that its member's lines and trailer agree with the container,
// then decodes its parts: whole files it extracts, compares or tests as a
// single-stream run does, parts of larger files go to their offset in the
// file the parent prepared.  What a worker prints is kept and printed by
// the parent in storage order, one line per file once it is complete.
#include "segments/segmented_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "format/archive_header.h"
#include "archive/archive_listing.h"
#include "format/archive_trailer.h"
#include "files/entry_extraction.h"
#include "format/entry_metadata.h"
#include "files/entry_restore.h"
#include "files/file_access.h"
#include "files/file_destination.h"
#include "stream/filter_selection.h"
#include "segments/memory_budget.h"
#include "files/name_choice.h"
#include "files/range_stream.h"
#include "segments/run_progress.h"
#include "format/segment_index.h"
#include "segments/segment_options.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "segments/worker_processes.h"
#include "framework/run_state.h"
#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "predict/coding_state.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

// What a worker hands back for one part, in memory shared with the parent.
enum PartVerdict : uint8_t { pending = 0, partGood = 1, partFailed = 2 };

struct PartResult {
    uint8_t verdict;
    bool metadataRead;  // the member's trailer keeps the file's metadata
    int64_t textStart;  // what the worker printed for the part, in its output
    int64_t textEnd;
    FileMetadata metadata;
};

bool changedWhileStored(const PartResult& result) {
    return result.metadataRead && (result.metadata.flags & changedWhileStoredFlag) != 0;
}

// Where the parts of a file in several parts go, decided by the parent
// before any of them is decoded.
struct SplitTarget {
    bool prepared = false;
    std::unique_ptr<FileDestination> destination;  // extracting or comparing; none when testing
    int fd = -1;  // for the workers: the file compared or the new file; -1 when skipped
};

class SegmentedReader {
public:
    SegmentedReader(const char* archiveName, std::FILE* archive, const SegmentedReading& how)
        : archiveName_(archiveName), archive_(archive), how_(how) {}

    int execute(const NameChoice& chosen);

private:
    bool readHeaderAndIndex();
    int list();
    void chooseFiles(const NameChoice& chosen);
    uint32_t membersAtOnce(uint32_t wanted) const;
    void prepareMember(uint32_t k);
    void prepareSplitFile(uint32_t file);
    int decodeMember(uint32_t k);
    bool memberAgrees(uint32_t k, std::FILE* member, uint64_t length, TrailerReading& trailer, int64_t& bodyStart,
                      int64_t& bodyLength, const char*& problem);
    void decodePart(ArithmeticCoder& coder, WrtState& text, const SegmentPart& part, uint64_t digest,
                    const FileMetadata* metadata);
    void extractWholeFile(StreamFilter& filter, const SegmentPart& part);
    bool decodeSplitPart(StreamFilter& filter, const SegmentPart& part);
    void memberFinished(uint32_t k);
    void printCompleteFiles();
    void printFile(uint32_t file);
    void finishSplitFile(uint32_t file, bool allGood, bool changed, const PartResult& last);
    template <typename Visit>
    void forEachPart(uint32_t file, Visit visit);
    void printSummary();

    void planMembers();
    void readExtraEntries();
    TrailerReading readMemberTrailer(uint32_t k);
    std::vector<EntryMetadata> metadataOfFiles(uint32_t& damaged);

    bool testing() const { return how_.action == SegmentedAction::test; }
    PartResult& resultOf(uint32_t member, size_t i) { return results_[firstPart_[member] + i]; }

    const char* archiveName_;
    std::FILE* archive_;
    SegmentedReading how_;
    SegmentedHeaderReading header_;
    SegmentIndexReading index_;
    std::vector<MemberPlan> members_;
    std::vector<uint64_t> memberOffsets_;
    std::vector<size_t> firstPart_;
    size_t partCount_ = 0;
    PartResult* results_ = nullptr;
    std::vector<bool> fileChosen_;
    std::vector<uint32_t> firstMemberOf_, lastMemberOf_;  // of each file
    std::vector<uint32_t> lastFileOf_;                    // of each member
    std::vector<bool> memberNeeded_, memberDone_;
    std::vector<int> memberOutput_;  // what the worker printed, until its files are printed
    std::vector<SplitTarget> splits_;
    uint32_t printCursor_ = 0;  // the next file to print, in storage order
    bool failed_ = false;
    uint64_t decodedTotal_ = 0;
    size_t currentPart_ = 0;  // in a worker: the part in work, into results_
    NameChoice choice_;
    std::vector<ExtraEntry> extras_;  // directories and links, from the first member's trailer
    bool extrasRead_ = false;         // that trailer is whole and keeps metadata
    RestoreRules restoreRules_ = rulesOfThisProcess();
    RelativeNames relativeNames_{archiveName_};
    RunProgress progress_{0};
};

bool SegmentedReader::readHeaderAndIndex() {
    header_ = readSegmentedHeader(archive_);
    if (!header_.valid) {
        reportError("Archive %s: damaged segmented archive header (%s): nothing is extracted\n", archiveName_,
                    header_.problem.c_str());
        return false;
    }
    index_ = readSegmentIndex(archive_, header_.bytes, header_.header.memberCount);
    if (!index_.valid) {
        reportError("Archive %s is truncated or damaged (%s): no file can be checked, nothing is extracted\n",
                    archiveName_, index_.problem);
        return false;
    }
    uint64_t offset = header_.bytes.size();
    for (uint64_t length : index_.memberLengths) {
        memberOffsets_.push_back(offset);
        offset += length;
    }
    return true;
}

int SegmentedReader::list() {
    const SegmentedHeader& header = header_.header;
    uint32_t damaged = 0;
    const std::vector<EntryMetadata> metadata = index_.valid ? metadataOfFiles(damaged) : std::vector<EntryMetadata>{};
    const std::string damagedText = "segment " + std::to_string(damaged) + " damaged";
    std::printf("%s: level %d, %u segment%s of %llu bytes, %s\n", archiveName_, header.level, header.memberCount,
                header.memberCount == 1 ? "" : "s", static_cast<unsigned long long>(header.segmentSize),
                !index_.valid ? "index damaged"
                : damaged     ? damagedText.c_str()
                              : "checksums for every file");
    std::vector<ListedFile> files;
    const bool longListing = !metadata.empty() || (header.files.empty() && extrasRead_);
    ListingCounts counts;
    for (size_t file = 0; file < header.files.size(); ++file) {
        if (!fileChosen_[file]) continue;
        const SegmentedEntry& entry = header.files[file];
        if (longListing) {
            files.push_back({entry.name, int64_t(entry.size), &metadata[file]});
            continue;
        }
        printListedSize(int64_t(entry.size), entry.name);
        counts.total += int64_t(entry.size);
        ++counts.files;
    }
    if (longListing) counts = printLongListing(files, extras_, choice_);
    printListingTotals(counts, longListing);
    if (damaged) {
        std::fflush(stdout);
        reportError("Archive %s: segment %u is damaged (its checksums are missing or damaged)\n", archiveName_,
                    damaged);
    }
    return failed_ || !index_.valid || damaged ? 1 : 0;
}

// Each file's metadata as its last part's member keeps it, read from the
// members' trailers without decoding; none unless every member's trailer
// keeps the metadata of each of its parts.  `damaged` becomes the number
// (from 1) of the first member whose trailer is missing or damaged, or
// does not fit its parts; 0 when there is none.
std::vector<EntryMetadata> SegmentedReader::metadataOfFiles(uint32_t& damaged) {
    std::vector<EntryMetadata> metadata(header_.header.files.size());
    bool everyMemberKeepsIt = true;
    for (uint32_t k = 0; k < members_.size(); ++k) {
        const std::vector<SegmentPart>& parts = members_[k].parts;
        const TrailerReading trailer = readMemberTrailer(k);
        if (trailer.state != TrailerState::whole || trailer.fileDigests.size() != parts.size() ||
            (trailer.metadataRead && trailer.fileMetadata.size() != parts.size())) {
            damaged = k + 1;
            return {};
        }
        everyMemberKeepsIt = everyMemberKeepsIt && trailer.metadataRead;
        for (size_t i = 0; everyMemberKeepsIt && i < parts.size(); ++i)
            metadata[parts[i].file] = trailer.fileMetadata[i].entry;
    }
    if (!everyMemberKeepsIt) return {};
    return metadata;
}

// Member k's trailer, as a reader of that member alone finds it.
TrailerReading SegmentedReader::readMemberTrailer(uint32_t k) {
    std::FILE* member = openRangeStream(fileno(archive_), memberOffsets_[k], index_.memberLengths[k]);
    if (!member) fatalSystemError(archiveName_);
    ArchiveHeader header;
    TrailerReading trailer;
    if (readArchiveHeader(member, header) == HeaderReading::complete)
        trailer = readTrailer(member, header, int64_t(index_.memberLengths[k]));
    std::fclose(member);
    return trailer;
}

void SegmentedReader::chooseFiles(const NameChoice& chosen) {
    choice_ = chosen;
    const std::vector<SegmentedEntry>& files = header_.header.files;
    for (const SegmentedEntry& entry : files) fileChosen_.push_back(isChosen(choice_, entry.name.c_str()));
}

// The directory and link entries travel in the first member's trailer,
// which is read here before anything is decoded; a damaged one gives none.
void SegmentedReader::readExtraEntries() {
    const TrailerReading trailer = readMemberTrailer(0);
    extrasRead_ = trailer.state == TrailerState::whole && trailer.metadataRead;
    if (extrasRead_) extras_ = trailer.extraEntries;
    for (const ExtraEntry& entry : extras_) isChosen(choice_, entry.name.c_str());
}

uint32_t SegmentedReader::membersAtOnce(uint32_t wanted) const {
    const uint32_t asked = how_.threads > 0 ? uint32_t(how_.threads) : onlineProcessors();
    const uint32_t limit = std::max(1u, std::min(asked, wanted));
    const int level = header_.header.level;
    const uint32_t fit = streamsThatFit(limit, level, physicalMemory());
    if (fit < limit)
        reportError("%s: decoding %u segments at once, not %u: each needs %llu MiB at level %d\n", archiveName_, fit,
                    limit, static_cast<unsigned long long>(streamMemoryMiB(level)), level);
    return fit;
}

void SegmentedReader::prepareSplitFile(uint32_t file) {
    SplitTarget& split = splits_[file];
    if (split.prepared) return;
    split.prepared = true;
    if (testing()) return;  // only decoded and checked
    const std::string& name = header_.header.files[file].name;
    split.destination = std::make_unique<FileDestination>();
    FileDestination& destination = *split.destination;
    findDestination(how_.targetDirectory, relativeNames_.relative(name.c_str()), printableName(name.c_str()).c_str(),
                    destination);
    switch (destination.kind) {
    case DestinationKind::compare: split.fd = fileno(destination.existing); break;
    case DestinationKind::create: split.fd = fileno(destination.output); break;
    case DestinationKind::skip:
    case DestinationKind::later: failed_ = true; break;  // later: not asked for here
    }
}

// What the worker prints is kept in memory, not in a file of TMPDIR: a
// member whose files need no scratch file is read wherever TMPDIR points.
void SegmentedReader::prepareMember(uint32_t k) {
    memberOutput_[k] = memfd_create("zerva member lines", MFD_CLOEXEC);
    if (memberOutput_[k] < 0) fatalSystemError("the lines of a segment in memory");
    for (const SegmentPart& part : members_[k].parts) {
        if (fileChosen_[part.file] && firstMemberOf_[part.file] != lastMemberOf_[part.file])
            prepareSplitFile(part.file);
    }
}

// The member's first line, file lines and trailer must be what the
// container says it holds.
bool SegmentedReader::memberAgrees(uint32_t k, std::FILE* member, uint64_t length, TrailerReading& trailer,
                                   int64_t& bodyStart, int64_t& bodyLength, const char*& problem) {
    ArchiveHeader header;
    problem = "its header is damaged";
    if (readArchiveHeader(member, header) != HeaderReading::complete) return false;
    const std::string firstLine(header.firstLine.text, size_t(header.firstLine.length));
    if (firstLine != std::string("zerva -c") + char('0' + header_.header.level)) return false;
    const std::vector<SegmentPart>& parts = members_[k].parts;
    if (header.endedByBadSize || header.files.size() != parts.size()) return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const StoredFile& line = header.files[i];
        if (line.name != header_.header.files[parts[i].file].name || uint64_t(int64_t(line.size)) != parts[i].length)
            return false;
    }
    problem = "its checksums are missing or damaged";
    bodyStart = header.bodyStart();
    trailer = readTrailer(member, header, int64_t(length));
    if (trailer.state != TrailerState::whole || trailer.fileDigests.size() != parts.size()) return false;
    if (trailer.metadataRead && trailer.fileMetadata.size() != parts.size()) return false;
    bodyLength = trailer.start - bodyStart;
    return true;
}

// In a whole file's own worker: as a single-stream extraction does it.
void SegmentedReader::extractWholeFile(StreamFilter& filter, const SegmentPart& part) {
    const std::string& name = header_.header.files[part.file].name;
    const std::string shownName = printableName(name.c_str());
    const char* shown = shownName.c_str();
    const int32_t length = int32_t(part.length);
    PartResult& result = results_[currentPart_];
    result.verdict = partFailed;
    if (testing()) {
        if (filter.testFile(length)) result.verdict = partGood;
        return;
    }
    FileDestination destination;
    findDestination(how_.targetDirectory, relativeNames_.relative(name.c_str()), shown, destination);
    switch (destination.kind) {
    case DestinationKind::skip:
    case DestinationKind::later: filter.skipFile(length); return;  // later: not asked for here
    case DestinationKind::compare:
        if (filter.compareFile(destination.existing, length)) result.verdict = partGood;
        return;
    case DestinationKind::create: break;
    }
    const bool sound = filter.extractFile(destination.output, shown, length);
    const bool changed = changedWhileStored(result);
    const EntryMetadata* metadata = result.metadataRead ? &result.metadata.entry : nullptr;
    if (keepNewFile(destination, sound, metadata, restoreRules_, shown, extractedVerdict(changed, false)) && !changed)
        result.verdict = partGood;
}

// In a worker: a part of a file in several parts, into (or against) the
// parent's file at the part's offset.  True when it came out as stored.
bool SegmentedReader::decodeSplitPart(StreamFilter& filter, const SegmentPart& part) {
    const SplitTarget& split = splits_[part.file];
    const int32_t length = int32_t(part.length);
    if (testing()) return filter.testFile(length);
    if (split.fd < 0) {
        filter.passOver(length);
        return false;
    }
    const bool writing = split.destination->kind == DestinationKind::create;
    const std::string shownName = printableName(header_.header.files[part.file].name.c_str());
    std::FILE* stream = openRangeStream(split.fd, part.offset, part.length, writing);
    if (!stream) {
        reportSystemError(shownName.c_str());
        filter.passOver(length);
        return false;
    }
    filter.startAtFileOffset(int64_t(part.offset));
    bool sound = writing ? filter.extractFile(stream, shownName.c_str(), length) : filter.compareFile(stream, length);
    if (std::fclose(stream) != 0 && writing && sound) {
        reportSystemError(shownName.c_str());
        sound = false;
    }
    return sound;
}

void SegmentedReader::decodePart(ArithmeticCoder& coder, WrtState& text, const SegmentPart& part, uint64_t digest,
                                 const FileMetadata* metadata) {
    PartResult& result = results_[currentPart_];
    result.metadataRead = metadata != nullptr;
    if (metadata) result.metadata = *metadata;
    std::fflush(stdout);
    result.textStart = int64_t(lseek(STDOUT_FILENO, 0, SEEK_CUR));
    // The member's trailer is whole: a body that runs out is damaged.
    const std::string shownName = printableName(header_.header.files[part.file].name.c_str());
    const int32_t storedType = coder.decompressByte();
    if (coder.bodyExhausted()) {
        if (fileChosen_[part.file]) StreamFilter::reportFailure(shownName.c_str(), StreamFilter::damagedVerdict);
        result.verdict = partFailed;
    } else {
        std::unique_ptr<StreamFilter> filter = makeDecodingFilter(storedType, coder, text);
        filter->describeFailures(shownName.c_str(), StreamFilter::damagedVerdict);
        filter->expectDigest(digest);
        const bool whole = firstMemberOf_[part.file] == lastMemberOf_[part.file];
        // The verdict of a file in parts is the parent's, once every part is in.
        if (whole && changedWhileStored(result)) filter->markChangedWhileStored();
        if (!fileChosen_[part.file]) {
            filter->passOver(int32_t(part.length));
            result.verdict = partGood;
        } else if (whole) {
            extractWholeFile(*filter, part);
        } else {
            result.verdict = decodeSplitPart(*filter, part) ? partGood : partFailed;
        }
    }
    std::fflush(stdout);
    result.textEnd = int64_t(lseek(STDOUT_FILENO, 0, SEEK_CUR));
}

// In member k's worker.
int SegmentedReader::decodeMember(uint32_t k) {
    run.progressOnTerminal = false;
    const uint64_t length = index_.memberLengths[k];
    std::FILE* member = openRangeStream(fileno(archive_), memberOffsets_[k], length);
    if (!member) fatalSystemError(archiveName_);
    TrailerReading trailer;
    int64_t bodyStart = 0, bodyLength = 0;
    const char* problem = "";
    if (!memberAgrees(k, member, length, trailer, bodyStart, bodyLength, problem)) {
        reportError("Archive %s: segment %u is damaged (%s): its files cannot be restored\n", archiveName_, k + 1,
                    problem);
        return 0;  // every part stays pending: "cannot be restored"
    }
    if (fseeko(member, bodyStart, SEEK_SET) != 0) fatalSystemError(archiveName_);
    ArithmeticCoder coder(CoderMode::decompress, member, header_.header.level, bodyLength);
    WrtState text;
    const std::vector<SegmentPart>& parts = members_[k].parts;
    // Decoding ends with the member's last chosen part: what follows it
    // belongs to no file asked for.
    size_t wanted = parts.size();
    while (wanted > 0 && !fileChosen_[parts[wanted - 1].file]) --wanted;
    for (size_t i = 0; i < wanted; ++i) {
        currentPart_ = firstPart_[k] + i;
        decodePart(coder, text, parts[i], trailer.fileDigests[i],
                   trailer.metadataRead ? &trailer.fileMetadata[i] : nullptr);
    }
    std::fclose(member);
    return 0;
}

void SegmentedReader::memberFinished(uint32_t k) {
    memberDone_[k] = true;
    printCompleteFiles();
    uint64_t bytes = 0;
    for (const SegmentPart& part : members_[k].parts) bytes += part.length;
    progress_.add(bytes);
}

// Every chosen file whose members have all ended gets its line, in
// storage order.
void SegmentedReader::printCompleteFiles() {
    const size_t fileCount = header_.header.files.size();
    for (; printCursor_ < fileCount; ++printCursor_) {
        const uint32_t file = printCursor_;
        if (fileChosen_[file]) {
            for (uint32_t k = firstMemberOf_[file]; k <= lastMemberOf_[file]; ++k)
                if (!memberDone_[k]) return;
            printFile(file);
        }
        // A member's output is no longer needed once its last file is printed.
        const uint32_t member = lastMemberOf_[file];
        if (lastFileOf_[member] == file && memberOutput_[member] >= 0) {
            close(memberOutput_[member]);
            memberOutput_[member] = -1;
        }
    }
}

void printWorkerText(int output, const PartResult& result) {
    char buffer[4096];
    for (int64_t at = result.textStart; at < result.textEnd;) {
        const size_t want = size_t(std::min<int64_t>(int64_t(sizeof buffer), result.textEnd - at));
        const ssize_t got = pread(output, buffer, want, off_t(at));
        if (got <= 0) break;
        std::fwrite(buffer, 1, size_t(got), stdout);
        at += got;
    }
}

// Each part of the file, in storage order: `visit(member, index in the
// member, result)`.
template <typename Visit>
void SegmentedReader::forEachPart(uint32_t file, Visit visit) {
    for (uint32_t k = firstMemberOf_[file]; k <= lastMemberOf_[file]; ++k) {
        const std::vector<SegmentPart>& parts = members_[k].parts;
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].file == file) visit(k, i, resultOf(k, i));
    }
}

void SegmentedReader::printFile(uint32_t file) {
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    decodedTotal_ += entry.size;
    // A part that changed while it was stored makes the whole file one
    // that may be no version of it: said once, and never good.
    bool changed = false;
    forEachPart(file,
                [&](uint32_t, size_t, const PartResult& result) { changed = changed || changedWhileStored(result); });
    if (changed) {
        std::fflush(stdout);
        reportError("%s: %s\n", shownName.c_str(), StreamFilter::changedWhileStoredText);
        failed_ = true;
    }
    std::printf("%llu\t%s: ", static_cast<unsigned long long>(entry.size), shownName.c_str());
    const bool split = firstMemberOf_[file] != lastMemberOf_[file];
    // The parts in storage order: a whole file's line is its worker's; for
    // a file in parts, the first part that failed tells why.
    bool allGood = true;
    const PartResult* last = nullptr;
    forEachPart(file, [&](uint32_t k, size_t i, const PartResult& result) {
        last = &result;
        const bool printed = result.textEnd > result.textStart;
        if (result.verdict == partGood) {
            if (!split) printWorkerText(memberOutput_[k], result);
            return;
        }
        // A part whose member was not decoded (damaged) cannot be restored;
        // one that failed without a word was skipped, its reason given
        // when its destination was decided.
        if (allGood) {
            if (split && printed && result.verdict != pending)
                std::printf("part at %llu: ", static_cast<unsigned long long>(members_[k].parts[i].offset));
            if (result.verdict == pending)
                StreamFilter::reportFailure(shownName.c_str(), "cannot be restored");
            else if (!printed)
                std::printf("skipped    \n");
            else
                printWorkerText(memberOutput_[k], result);
        }
        allGood = false;
    });
    if (split) finishSplitFile(file, allGood, changed, *last);
    if (!allGood) failed_ = true;
}

// A file in parts whose every part has ended: its verdict, and when it was
// extracted whole, its metadata (from its last part) and its name.
void SegmentedReader::finishSplitFile(uint32_t file, bool allGood, bool changed, const PartResult& last) {
    SplitTarget& split = splits_[file];
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    bool good = allGood;
    const DestinationKind kind = split.destination ? split.destination->kind : DestinationKind::compare;
    if (kind == DestinationKind::create) {
        const EntryMetadata* metadata = last.metadataRead ? &last.metadata.entry : nullptr;
        good = keepNewFile(*split.destination, good, metadata, restoreRules_, shownName.c_str(),
                           extractedVerdict(changed, false)) &&
               !changed;
    } else if (kind == DestinationKind::skip) {
        if (good) std::printf("skipped    \n");
        good = false;
    } else if (good) {
        // Testing, or comparing: the parts matched, and so must the size.
        struct stat info;
        if (split.destination && (fstat(split.fd, &info) != 0 || uint64_t(info.st_size) != entry.size)) {
            StreamFilter::reportFailure(shownName.c_str(), "file is longer");
            good = false;
        } else if (changed) {
            std::printf("%s\n", StreamFilter::changedWhileStoredText);
            good = false;
        } else {
            std::printf(split.destination ? "identical  \n" : "ok\n");
        }
    }
    split.destination.reset();
    split.fd = -1;
    if (!good) failed_ = true;
}

void SegmentedReader::printSummary() {
    struct stat info;
    const uint64_t archiveSize = fstat(fileno(archive_), &info) == 0 ? uint64_t(info.st_size) : 0;
    std::printf("%llu -> %llu", static_cast<unsigned long long>(archiveSize),
                static_cast<unsigned long long>(decodedTotal_));
    const int64_t elapsed = elapsedMilliseconds();
    if (archiveSize > 0 && decodedTotal_ > 0 && elapsed > 0) {
        std::printf(" in %1.2f sec (%1.3f KB/sec)", double(elapsed) * 0.001, double(decodedTotal_) / double(elapsed));
    }
    std::printf("\n");
}

// Which parts each member holds, by the header alone, and which members
// hold a chosen file.
void SegmentedReader::planMembers() {
    const SegmentedHeader& header = header_.header;
    std::vector<uint64_t> sizes;
    for (const SegmentedEntry& entry : header.files) sizes.push_back(entry.size);
    members_ = planSegments(sizes, header.segmentSize);
    firstMemberOf_.assign(sizes.size(), 0);
    lastMemberOf_.assign(sizes.size(), 0);
    lastFileOf_.assign(members_.size(), 0);
    memberNeeded_.assign(members_.size(), false);
    for (uint32_t k = 0; k < members_.size(); ++k) {
        firstPart_.push_back(partCount_);
        partCount_ += members_[k].parts.size();
        for (const SegmentPart& part : members_[k].parts) {
            if (part.offset == 0) firstMemberOf_[part.file] = k;
            lastMemberOf_[part.file] = k;
            lastFileOf_[k] = part.file;
            if (fileChosen_[part.file]) memberNeeded_[k] = true;
        }
    }
}

int SegmentedReader::execute(const NameChoice& chosen) {
    const bool sound = readHeaderAndIndex();
    if (!header_.valid) return 1;
    chooseFiles(chosen);
    if (sound) readExtraEntries();
    if (!reportNamesNotStored(choice_)) failed_ = true;
    planMembers();
    if (how_.action == SegmentedAction::list) return list();
    if (!sound) return 1;

    const SegmentedHeader& header = header_.header;
    const size_t fileCount = header.files.size();
    const size_t sharedSize = std::max<size_t>(1, partCount_) * sizeof(PartResult);
    void* shared = mmap(nullptr, sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) fatalOutOfMemory();
    results_ = static_cast<PartResult*>(shared);
    splits_.resize(fileCount);
    memberOutput_.assign(members_.size(), -1);
    // Members that hold no chosen file are not decoded at all.
    memberDone_ = memberNeeded_;
    memberDone_.flip();
    std::vector<uint32_t> needed;
    for (uint32_t k = 0; k < members_.size(); ++k)
        if (memberNeeded_[k]) needed.push_back(k);

    WorkerJobs jobs;
    uint64_t neededBytes = 0;
    for (uint32_t k : needed)
        for (const SegmentPart& part : members_[k].parts) neededBytes += part.length;
    progress_ = RunProgress(neededBytes);
    jobs.count = uint32_t(needed.size());
    jobs.atOnce = needed.empty() ? 1 : membersAtOnce(uint32_t(needed.size()));
    // Members that end early keep what they printed until the ones before
    // them are done; a few rounds ahead at most, so that those files stay few.
    const uint32_t window = 4 * jobs.atOnce;
    uint32_t firstPending = 0;
    jobs.mayStart = [&](uint32_t j) {
        while (firstPending < needed.size() && memberDone_[needed[firstPending]]) ++firstPending;
        return j < firstPending + window;
    };
    jobs.prepare = [&](uint32_t j) { prepareMember(needed[j]); };
    jobs.work = [&](uint32_t j) { return decodeMember(needed[j]); };
    jobs.standardOutput = [&](uint32_t j) { return memberOutput_[needed[j]]; };
    jobs.finished = [&](uint32_t j, bool) { memberFinished(needed[j]); };
    // Directories come before the files, which may lie in them, and links
    // after all files, so that no file is written where a link stands.
    const bool extracting = how_.action == SegmentedAction::extract;
    EntryExtraction entries(how_.targetDirectory, restoreRules_, relativeNames_);
    if (extracting) entries.makeDirectories(extras_, choice_);
    // Names stored with a leading '/' are noted once, here, and not again
    // by every worker that extracts one.
    for (size_t file = 0; extracting && file < header.files.size(); ++file)
        if (fileChosen_[file]) relativeNames_.relative(header.files[file].name.c_str());
    printCompleteFiles();
    runWorkerJobs(jobs);
    printCompleteFiles();
    if (extracting) {
        entries.makeLinks(extras_, choice_);
        entries.finish();
        if (!entries.allSound()) failed_ = true;
    }
    printSummary();
    munmap(shared, sharedSize);
    std::fclose(archive_);
    std::fflush(stdout);
    return failed_ ? 1 : 0;
}

}  // namespace

bool isSegmentedArchive(std::FILE* archive) {
    char start[32];
    const size_t got = std::fread(start, 1, std::strlen(segmentedMagic), archive);
    const bool segmented = isSegmentedFirstLine(start, got);
    std::rewind(archive);
    return segmented;
}

int readSegmentedArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                         const SegmentedReading& how) {
    SegmentedReader reader(archiveName, archive, how);
    return reader.execute(chosen);
}

}  // namespace zerva
