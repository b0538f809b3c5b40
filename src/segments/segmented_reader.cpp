// The segmented reader.  The coordinator checks the header and the index,
// decides which members hold chosen files, prepares the targets of files
// in several parts, and runs each member needed on a thread of the member
// pool.  A member checks that its lines and trailer agree with the
// container, then decodes its parts through an engine of its own: whole
// files it extracts, compares or tests as a single-stream run does, parts
// of larger files go to their offset in the file the coordinator prepared.
// What a member says of each part is kept in the part's sink and printed
// by the coordinator in storage order, one line per file once it is
// complete.  A member that fails (memory, a system error) costs its own
// files, with its failure as their reason; the others go on.
#include "platform/printable_name.h"
#include "segments/segmented_reader.h"

#include <fcntl.h>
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
#include "segments/member_pool.h"
#include "segments/member_search.h"
#include "stream/stream_engine.h"
#include "framework/output_sink.h"
#include "framework/stream_filter.h"
#include "framework/verdict_words.h"
#include "platform/failure.h"
#include "platform/platform.h"

namespace zerva {

namespace {

// What a member gives back for one part.
enum class PartVerdict : uint8_t {
    pending,       // not decoded: its member is damaged
    good,          // came out as stored
    failed,        // did not (its line or its reason says why)
    memberFailed,  // not decoded: its member failed (the member's failure says why)
    vanished,      // decoded: padding for a file that could not be opened when it was stored
};

struct PartResult {
    PartVerdict verdict = PartVerdict::pending;
    bool metadataRead = false;  // the member's trailer keeps the file's metadata
    FileMetadata metadata;
    std::unique_ptr<OutputSink> said;  // what the member said of the part, when it was decoded
};

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Whether anything of the part's line was said (on standard output).
bool linePrinted(const PartResult& result) { return result.said && !result.said->collectedOutput().empty(); }

// The part said nothing but its reason on standard error and "skipped"
// (a write that failed, for lack of space say).
bool saysOnlySkipped(const PartResult& result) {
    return result.said && result.said->collectedOutput() == std::string(skippedWord) + "\n";
}

// What the member said of the part: all of it, or only its messages for
// standard error (its line is the coordinator's to write).
void sayPart(PartResult& result, bool withLine) {
    if (!result.said) return;
    if (withLine)
        result.said->replay();
    else
        result.said->replayErrors();
    result.said.reset();
}

bool changedWhileStored(const PartResult& result) {
    return result.metadataRead && (result.metadata.flags & changedWhileStoredFlag) != 0;
}

// The part's file could not be opened when it was stored: its stream is
// padding, and no file is made of it.
bool vanishedWhileStored(const PartResult& result) {
    return result.metadataRead && (result.metadata.flags & vanishedWhileStoredFlag) != 0;
}

// Where the parts of a file in several parts go, decided by the
// coordinator before any of them is decoded.
struct SplitTarget {
    bool prepared = false;
    std::unique_ptr<FileDestination> destination;  // extracting or comparing; none when testing
    int fd = -1;  // for the members: the file compared or the new file; -1 when skipped
};

class SegmentedReader {
public:
    SegmentedReader(const char* archiveName, std::FILE* archive, const SegmentedReading& how)
        : archiveName_(archiveName), archive_(archive), how_(how) {}

    Expected<int> execute(const NameChoice& chosen);

private:
    bool readHeaderAndIndex();
    Outcome findMembers();
    Expected<int> list();
    void chooseFiles(const NameChoice& chosen);
    uint32_t membersAtOnce(uint32_t wanted) const;
    void prepareMember(uint32_t k);
    void prepareSplitFile(uint32_t file);
    Outcome decodeMember(uint32_t k);
    bool memberAgrees(uint32_t k, std::FILE* member, uint64_t length, TrailerReading& trailer, int64_t& bodyStart,
                      int64_t& bodyLength, const char*& problem);
    void decodePart(StreamEngine& engine, size_t index, const SegmentPart& part, uint64_t digest,
                    const FileMetadata* metadata);
    void extractWholeFile(StreamEngine& engine, FileDecoding& how, const SegmentPart& part, PartResult& result);
    bool decodeSplitPart(StreamEngine& engine, FileDecoding& how, const SegmentPart& part, OutputSink& sink);
    void memberFinished(uint32_t k, Outcome result);
    void printCompleteFiles();
    void printFile(uint32_t file);
    bool printVanishedFile(uint32_t file);
    void sayMemberFailure(uint32_t k);
    void finishSplitFile(uint32_t file, bool allGood, bool changed, const PartResult& last);
    template <typename Visit>
    void forEachPart(uint32_t file, Visit visit);
    void printSummary();

    void planMembers();
    Outcome readExtraEntries();
    Expected<bool> memberWhole(uint32_t k, bool checkDigest, TrailerReading& trailer);
    bool memberBound(uint32_t k, const char*& problem) const;
    Expected<TrailerReading> readMemberTrailer(uint32_t k);
    Expected<std::vector<EntryMetadata>> metadataOfFiles(uint32_t& damaged);

    bool testing() const { return how_.action == SegmentedAction::test; }
    PartResult& resultOf(uint32_t member, size_t i) { return results_[firstPart_[member] + i]; }

    const char* archiveName_;
    std::FILE* archive_;
    SegmentedReading how_;
    SegmentedHeaderReading header_;
    SegmentIndexReading index_;
    std::vector<MemberPlan> members_;
    std::vector<uint64_t> memberOffsets_;
    std::vector<bool> memberFound_;  // by the index, or by the members' structure
    std::vector<size_t> firstPart_;
    size_t partCount_ = 0;
    std::vector<PartResult> results_;  // one per part, each written by its member
    std::vector<bool> fileChosen_;
    std::vector<uint32_t> firstMemberOf_, lastMemberOf_;  // of each file
    std::vector<bool> memberNeeded_, memberDone_;
    std::vector<std::unique_ptr<OutputSink>> memberSaid_;  // what each member said of itself (damage)
    std::vector<Outcome> memberFailures_;                  // of each member that failed
    std::vector<bool> memberFailureSaid_;
    std::vector<SplitTarget> splits_;
    uint32_t printCursor_ = 0;  // the next file to print, in storage order
    bool failed_ = false;
    uint64_t decodedTotal_ = 0;
    NameChoice choice_;
    std::vector<ExtraEntry> extras_;  // directories and links, from the first member's trailer
    bool extrasRead_ = false;         // that trailer is whole and keeps metadata
    RestoreRules restoreRules_ = rulesOfThisProcess();
    RelativeNames relativeNames_{archiveName_};
    RunProgress progress_{0};
};

// The header, and the index when it is sound: false when the header is
// damaged, which leaves nothing to read.
bool SegmentedReader::readHeaderAndIndex() {
    header_ = readSegmentedHeader(archive_);
    if (!header_.valid) {
        reportError("Archive %s: damaged segmented archive header (%s): nothing is extracted\n", archiveName_,
                    header_.problem.c_str());
        return false;
    }
    index_ = readSegmentIndex(archive_, header_.bytes, header_.header.memberCount);
    if (!index_.valid) return true;
    uint64_t offset = header_.bytes.size();
    for (uint64_t length : index_.memberLengths) {
        memberOffsets_.push_back(offset);
        offset += length;
    }
    memberFound_.assign(index_.memberLengths.size(), true);
    return true;
}

// Without a sound index, the members are found by their own structure,
// which is said once; the run cannot end well.
Outcome SegmentedReader::findMembers() {
    reportError("Archive %s is truncated or damaged (%s): its members are found by their own structure\n",
                archiveName_, index_.problem);
    failed_ = true;
    std::vector<ExpectedMember> expected;
    for (const MemberPlan& member : members_)
        expected.push_back({memberHeaderBytes(header_.header, member), uint32_t(member.parts.size())});
    struct stat info;
    std::vector<MemberPlace> places;
    if (fstat(fileno(archive_), &info) != 0 ||
        !findMembersByStructure(fileno(archive_), uint64_t(info.st_size), header_.bytes.size(), expected, places))
        return systemFailureOf(archiveName_);
    index_.bound = false;
    index_.memberLengths.clear();
    for (const MemberPlace& place : places) {
        memberOffsets_.push_back(place.offset);
        index_.memberLengths.push_back(place.length);
        memberFound_.push_back(place.found);
    }
    return std::nullopt;
}

Expected<int> SegmentedReader::list() {
    const SegmentedHeader& header = header_.header;
    uint32_t damaged = 0;
    std::vector<EntryMetadata> metadata;
    if (index_.valid) {
        Expected<std::vector<EntryMetadata>> read = metadataOfFiles(damaged);
        if (!read) return read.takeFailure();
        metadata = std::move(*read);
    }
    const std::string damagedText = "segment " + std::to_string(damaged) + " damaged";
    std::printf("%s: level %d, %u segment%s of %llu bytes, %s%s\n", archiveName_, header.level, header.memberCount,
                header.memberCount == 1 ? "" : "s", static_cast<unsigned long long>(header.segmentSize),
                !index_.valid ? "index damaged"
                : damaged     ? damagedText.c_str()
                              : "checksums for every file",
                index_.valid && !index_.bound ? ", an index of an earlier kind (members not bound to their places)"
                                              : "");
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
Expected<std::vector<EntryMetadata>> SegmentedReader::metadataOfFiles(uint32_t& damaged) {
    std::vector<EntryMetadata> metadata(header_.header.files.size());
    bool everyMemberKeepsIt = true;
    for (uint32_t k = 0; k < members_.size(); ++k) {
        const std::vector<SegmentPart>& parts = members_[k].parts;
        Expected<TrailerReading> read = readMemberTrailer(k);
        if (!read) return read.takeFailure();
        const TrailerReading& trailer = *read;
        if (trailer.state != TrailerState::whole || trailer.fileDigests.size() != parts.size() ||
            (trailer.metadataRead && trailer.fileMetadata.size() != parts.size())) {
            damaged = k + 1;
            return std::vector<EntryMetadata>{};
        }
        everyMemberKeepsIt = everyMemberKeepsIt && trailer.metadataRead;
        for (size_t i = 0; everyMemberKeepsIt && i < parts.size(); ++i)
            metadata[parts[i].file] = trailer.fileMetadata[i].entry;
    }
    if (!everyMemberKeepsIt) return std::vector<EntryMetadata>{};
    return metadata;
}

// Member k's trailer, as a reader of that member alone finds it.
Expected<TrailerReading> SegmentedReader::readMemberTrailer(uint32_t k) {
    std::FILE* member = openRangeStream(fileno(archive_), memberOffsets_[k], index_.memberLengths[k]);
    if (!member) return systemFailureOf(archiveName_);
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

// Whether member k is whole: its lines and trailer agree with the
// container and, with `checkDigest` and a bound index, its bytes are the
// ones the index names.
Expected<bool> SegmentedReader::memberWhole(uint32_t k, bool checkDigest, TrailerReading& trailer) {
    if (!memberFound_[k]) return false;
    const uint64_t length = index_.memberLengths[k];
    ClosedFile member(openRangeStream(fileno(archive_), memberOffsets_[k], length), std::fclose);
    if (!member) return systemFailureOf(archiveName_);
    int64_t bodyStart = 0, bodyLength = 0;
    const char* problem = "";
    if (!memberAgrees(k, member.get(), length, trailer, bodyStart, bodyLength, problem)) return false;
    return !checkDigest || memberBound(k, problem);
}

// The directory and link entries travel in the trailers of the first
// member and the last, read here before anything is decoded: from the
// first when it is whole, else from the last; none when neither is.
Outcome SegmentedReader::readExtraEntries() {
    const bool listing = how_.action == SegmentedAction::list;
    const uint32_t last = uint32_t(members_.size()) - 1;
    for (uint32_t k : {0u, last}) {
        if (k == last && extrasRead_) break;
        TrailerReading trailer;
        Expected<bool> whole = memberWhole(k, !listing, trailer);
        if (!whole) return whole.takeFailure();
        if (!*whole || !trailer.metadataRead) continue;
        extrasRead_ = true;
        extras_ = trailer.extraEntries;
        break;
    }

    for (const ExtraEntry& entry : extras_) isChosen(choice_, entry.name.c_str());
    return std::nullopt;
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

// Coordinator, before member k starts: the targets of its files in parts.
void SegmentedReader::prepareMember(uint32_t k) {
    memberSaid_[k] = std::make_unique<OutputSink>();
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

// With a bound index: whether member k's bytes have the digest the index
// gives for its place (a member moved, copied or spliced in does not).
bool SegmentedReader::memberBound(uint32_t k, const char*& problem) const {
    if (!index_.bound) return true;
    uint64_t digest = 0;
    problem = "its bytes are not the ones its index names";
    return digestOfRange(fileno(archive_), memberOffsets_[k], index_.memberLengths[k], digest) &&
           digest == index_.memberDigests[k];
}

// A whole file, on its member's thread: as a single-stream extraction does it.
void SegmentedReader::extractWholeFile(StreamEngine& engine, FileDecoding& how, const SegmentPart& part,
                                       PartResult& result) {
    const std::string& name = header_.header.files[part.file].name;
    OutputSink& sink = *result.said;
    result.verdict = PartVerdict::failed;
    if (testing()) {
        how.action = FileAction::test;
        if (engine.decodeFile(how).sound) result.verdict = PartVerdict::good;
        return;
    }
    FileDestination destination;
    findDestination(how_.targetDirectory, relativeNames_.relative(name.c_str()), how.shownName, destination, sink);
    switch (destination.kind) {
    case DestinationKind::skip:
    case DestinationKind::later:  // not asked for here
        how.action = FileAction::skip;
        engine.decodeFile(how);
        return;
    case DestinationKind::compare:
        how.action = FileAction::compare;
        how.file = destination.existing;
        if (engine.decodeFile(how).sound) result.verdict = PartVerdict::good;
        return;
    case DestinationKind::create: break;
    }
    how.action = FileAction::extract;
    how.file = destination.output;
    const bool sound = engine.decodeFile(how).sound;
    const bool changed = changedWhileStored(result);
    const EntryMetadata* metadata = result.metadataRead ? &result.metadata.entry : nullptr;
    if (keepNewFile(destination, sound, metadata, restoreRules_, how.shownName, extractedVerdict(changed, false), sink) &&
        !changed)
        result.verdict = PartVerdict::good;
}

// A part of a file in several parts, on its member's thread: into (or
// against) the coordinator's file at the part's offset.  True when it came
// out as stored.
bool SegmentedReader::decodeSplitPart(StreamEngine& engine, FileDecoding& how, const SegmentPart& part,
                                      OutputSink& sink) {
    const SplitTarget& split = splits_[part.file];
    if (testing()) {
        how.action = FileAction::test;
        return engine.decodeFile(how).sound;
    }
    if (split.fd < 0) {
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        return false;
    }
    const bool writing = split.destination->kind == DestinationKind::create;
    std::FILE* stream = openRangeStream(split.fd, part.offset, part.length, writing);
    if (!stream) {
        sink.reportSystemError(how.shownName);
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        return false;
    }
    how.fileOffset = int64_t(part.offset);
    how.action = writing ? FileAction::extract : FileAction::compare;
    how.file = stream;
    bool sound = engine.decodeFile(how).sound;
    if (std::fclose(stream) != 0 && writing && sound) {
        sink.reportSystemError(how.shownName);
        sound = false;
    }
    return sound;
}

void SegmentedReader::decodePart(StreamEngine& engine, size_t index, const SegmentPart& part, uint64_t digest,
                                 const FileMetadata* metadata) {
    PartResult& result = results_[index];
    result.metadataRead = metadata != nullptr;
    if (metadata) result.metadata = *metadata;
    result.said = std::make_unique<OutputSink>();
    OutputSink& sink = *result.said;
    engine.setSink(sink);
    // The member's trailer is whole: a body that runs out is damaged.
    const std::string shownName = printableName(header_.header.files[part.file].name.c_str());
    if (!engine.beginFile()) {
        if (fileChosen_[part.file]) StreamFilter::reportFailure(shownName.c_str(), StreamFilter::damagedVerdict, sink);
        result.verdict = PartVerdict::failed;
        return;
    }
    static const char* const bodyEndVerdict = StreamFilter::damagedVerdict;
    FileDecoding how;
    how.length = int32_t(part.length);
    how.shownName = shownName.c_str();
    how.bodyEndVerdict = &bodyEndVerdict;
    how.digestExpected = true;
    how.expectedDigest = digest;
    const bool whole = firstMemberOf_[part.file] == lastMemberOf_[part.file];
    // The verdict of a file in parts is the coordinator's, once every part is in.
    how.changedWhileStored = whole && changedWhileStored(result);
    if (!fileChosen_[part.file]) {
        how.action = FileAction::passOver;
        engine.decodeFile(how);
        result.verdict = PartVerdict::good;
    } else if (vanishedWhileStored(result)) {
        // Its line is the coordinator's, once every part of the file is in.
        how.action = FileAction::passOver;
        how.changedWhileStored = false;
        result.verdict = engine.decodeFile(how).sound ? PartVerdict::vanished : PartVerdict::failed;
    } else if (whole) {
        extractWholeFile(engine, how, part, result);
    } else {
        result.verdict = decodeSplitPart(engine, how, part, sink) ? PartVerdict::good : PartVerdict::failed;
    }
}

// On member k's thread.  Damage is said in the member's sink; memory or a
// system error that stops the member is its failure.
Outcome SegmentedReader::decodeMember(uint32_t k) {
    return guardedMember(k + 1, [&]() -> Outcome {
        if (!memberFound_[k]) {
            memberSaid_[k]->reportError("Archive %s: segment %u is not found: its files cannot be restored\n",
                                        archiveName_, k + 1);
            return std::nullopt;
        }
        const uint64_t length = index_.memberLengths[k];
        ClosedFile member(openRangeStream(fileno(archive_), memberOffsets_[k], length), std::fclose);
        if (!member) return failureOf("segment %u: %s: %s\n", k + 1, archiveName_, std::strerror(errno));
        TrailerReading trailer;
        int64_t bodyStart = 0, bodyLength = 0;
        const char* problem = "";
        if (!memberBound(k, problem) || !memberAgrees(k, member.get(), length, trailer, bodyStart, bodyLength, problem)) {
            memberSaid_[k]->reportError("Archive %s: segment %u is damaged (%s): its files cannot be restored\n",
                                        archiveName_, k + 1, problem);
            return std::nullopt;  // every part stays pending: "cannot be restored"
        }
        if (fseeko(member.get(), bodyStart, SEEK_SET) != 0)
            return failureOf("segment %u: %s: %s\n", k + 1, archiveName_, std::strerror(errno));
        StreamEngine engine(CoderMode::decompress, member.get(), header_.header.level, *memberSaid_[k], bodyLength);
        const std::vector<SegmentPart>& parts = members_[k].parts;
        // Decoding ends with the member's last chosen part: what follows it
        // belongs to no file asked for.
        size_t wanted = parts.size();
        while (wanted > 0 && !fileChosen_[parts[wanted - 1].file]) --wanted;
        for (size_t i = 0; i < wanted; ++i)
            decodePart(engine, firstPart_[k] + i, parts[i], trailer.fileDigests[i],
                       trailer.metadataRead ? &trailer.fileMetadata[i] : nullptr);
        return std::nullopt;
    });
}

// Coordinator: member k has ended.  The parts a failed member did not
// decode take its failure as their reason.
void SegmentedReader::memberFinished(uint32_t k, Outcome result) {
    memberDone_[k] = true;
    memberSaid_[k]->replayErrors();
    if (result) {
        for (size_t i = 0; i < members_[k].parts.size(); ++i) {
            PartResult& part = resultOf(k, i);
            if (part.verdict == PartVerdict::pending) part.verdict = PartVerdict::memberFailed;
        }
        if (how_.memberFailures) how_.memberFailures->push_back(*result);
        memberFailures_[k] = std::move(result);
    }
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
    }
}

// The failure of member k, once, before the first line it costs.
void SegmentedReader::sayMemberFailure(uint32_t k) {
    if (!memberFailures_[k] || memberFailureSaid_[k]) return;
    memberFailureSaid_[k] = true;
    std::fflush(stdout);
    reportError("%s", memberFailures_[k]->message.c_str());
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
    if (printVanishedFile(file)) return;
    // A part that changed while it was stored makes the whole file one
    // that may be no version of it: said once, and never good.
    bool changed = false;
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) { changed = changed || changedWhileStored(result); });
    if (changed) {
        std::fflush(stdout);
        reportError("%s: %s\n", shownName.c_str(), StreamFilter::changedWhileStoredText);
        failed_ = true;
    }
    // The failure of the member that costs the file comes before its line.
    bool sayingFailure = true;
    forEachPart(file, [&](uint32_t k, size_t, PartResult& result) {
        if (sayingFailure && result.verdict == PartVerdict::memberFailed) sayMemberFailure(k);
        sayingFailure = sayingFailure && result.verdict == PartVerdict::good;
    });
    // A part skipped for a reason said on standard error: the reason comes
    // before the line, which then says only "skipped".
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) {
        if (result.verdict == PartVerdict::failed && saysOnlySkipped(result)) sayPart(result, false);
    });
    std::printf("%llu\t%s: ", static_cast<unsigned long long>(entry.size), shownName.c_str());
    const bool split = firstMemberOf_[file] != lastMemberOf_[file];
    // The parts in storage order: a whole file's line is its member's; for
    // a file in parts, the first part that failed tells why.
    bool allGood = true;
    const PartResult* last = nullptr;
    forEachPart(file, [&](uint32_t k, size_t i, PartResult& result) {
        last = &result;
        const bool printed = linePrinted(result);
        if (result.verdict == PartVerdict::good) {
            sayPart(result, !split);
            return;
        }
        // A part whose member was not decoded (damaged) cannot be restored;
        // one whose member failed was not restored for that reason; one
        // that failed without a word was skipped, its reason given when its
        // destination was decided.
        if (allGood) {
            const bool decoded = result.verdict == PartVerdict::failed;
            if (split && printed && decoded)
                std::printf("part at %llu: ", static_cast<unsigned long long>(members_[k].parts[i].offset));
            if (result.verdict == PartVerdict::pending) {
                StreamFilter::reportFailure(shownName.c_str(), "cannot be restored");
            } else if (result.verdict == PartVerdict::memberFailed) {
                const std::string& reason = memberFailures_[k]->message;
                std::printf("not restored: %.*s\n", int(reason.size() - (reason.back() == '\n' ? 1 : 0)),
                            reason.c_str());
            } else if (!printed) {
                sayPart(result, false);
                std::printf("%s\n", skippedWord);
            } else {
                sayPart(result, true);
            }
        } else {
            sayPart(result, false);
        }
        allGood = false;
    });
    if (split) finishSplitFile(file, allGood, changed, *last);
    if (!allGood) failed_ = true;
}

// A file that could not be opened for one of its parts when it was stored,
// all of whose parts were decoded: "vanished while it was stored", and no
// file made (the one in work for its parts is discarded).  False when that
// is not the file, or a part of it could not be read.
bool SegmentedReader::printVanishedFile(uint32_t file) {
    bool vanished = false, allRead = true;
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) {
        vanished = vanished || vanishedWhileStored(result);
        allRead = allRead && (result.verdict == PartVerdict::good || result.verdict == PartVerdict::vanished);
    });
    if (!vanished || !allRead) return false;
    const SegmentedEntry& entry = header_.header.files[file];
    const std::string shownName = printableName(entry.name.c_str());
    forEachPart(file, [&](uint32_t, size_t, PartResult& result) { sayPart(result, false); });
    std::printf("%llu\t%s: ", static_cast<unsigned long long>(entry.size), shownName.c_str());
    StreamFilter::reportFailure(shownName.c_str(), vanishedWhileStoredText);
    splits_[file].destination.reset();
    splits_[file].fd = -1;
    failed_ = true;
    return true;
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
    memberNeeded_.assign(members_.size(), false);
    for (uint32_t k = 0; k < members_.size(); ++k) {
        firstPart_.push_back(partCount_);
        partCount_ += members_[k].parts.size();
        for (const SegmentPart& part : members_[k].parts) {
            if (part.offset == 0) firstMemberOf_[part.file] = k;
            lastMemberOf_[part.file] = k;
            if (fileChosen_[part.file]) memberNeeded_[k] = true;
        }
    }
}

Expected<int> SegmentedReader::execute(const NameChoice& chosen) {
    if (!readHeaderAndIndex()) return 1;
    chooseFiles(chosen);
    planMembers();
    const bool listing = how_.action == SegmentedAction::list;
    if (!index_.valid && listing)
        reportError("Archive %s is truncated or damaged (%s): no file can be checked, nothing is extracted\n", archiveName_,
                    index_.problem);
    if (!index_.valid && !listing)
        if (Outcome failure = findMembers()) return std::move(*failure);
    if (index_.valid || !listing)
        if (Outcome failure = readExtraEntries()) return std::move(*failure);
    if (!reportNamesNotStored(choice_)) failed_ = true;
    if (listing) return list();
    if (index_.valid && !index_.bound)
        reportError("Archive %s: an index of an earlier kind: its members are not bound to their places\n",
                    archiveName_);

    const SegmentedHeader& header = header_.header;
    results_.resize(partCount_);
    splits_.resize(header.files.size());
    memberSaid_.resize(members_.size());
    memberFailures_.resize(members_.size());
    memberFailureSaid_.assign(members_.size(), false);
    // Members that hold no chosen file are not decoded at all.
    memberDone_ = memberNeeded_;
    memberDone_.flip();
    std::vector<uint32_t> needed;
    for (uint32_t k = 0; k < members_.size(); ++k)
        if (memberNeeded_[k]) needed.push_back(k);

    MemberJobs jobs;
    uint64_t neededBytes = 0;
    for (uint32_t k : needed)
        for (const SegmentPart& part : members_[k].parts) neededBytes += part.length;
    progress_ = RunProgress(neededBytes);
    jobs.count = uint32_t(needed.size());
    jobs.atOnce = needed.empty() ? 1 : membersAtOnce(uint32_t(needed.size()));
    // Members that end early keep what they said until the ones before
    // them are done; a few rounds ahead at most, so that it stays little.
    const uint32_t window = 4 * jobs.atOnce;
    uint32_t firstPending = 0;
    jobs.mayStart = [&](uint32_t j) {
        while (firstPending < needed.size() && memberDone_[needed[firstPending]]) ++firstPending;
        return j < firstPending + window;
    };
    jobs.prepare = [&](uint32_t j) -> Outcome {
        prepareMember(needed[j]);
        return std::nullopt;
    };
    jobs.work = [&](uint32_t j, const std::atomic<bool>&) { return decodeMember(needed[j]); };
    jobs.finished = [&](uint32_t j, Outcome result) -> Outcome {
        memberFinished(needed[j], std::move(result));
        return std::nullopt;
    };
    // Directories come before the files, which may lie in them, and links
    // after all files, so that no file is written where a link stands.
    const bool extracting = how_.action == SegmentedAction::extract;
    EntryExtraction entries(how_.targetDirectory, restoreRules_, relativeNames_);
    if (extracting) entries.makeDirectories(extras_, choice_);
    // Names stored with a leading '/' are noted once, here, and not again
    // by every member that extracts one.
    for (size_t file = 0; extracting && file < header.files.size(); ++file)
        if (fileChosen_[file]) relativeNames_.relative(header.files[file].name.c_str());
    printCompleteFiles();
    if (Outcome failure = runMemberJobs(jobs)) return std::move(*failure);
    printCompleteFiles();
    for (uint32_t k = 0; k < members_.size(); ++k) sayMemberFailure(k);
    if (extracting) {
        entries.makeLinks(extras_, choice_);
        entries.finish();
        if (!entries.allSound()) failed_ = true;
    }
    printSummary();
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

Expected<int> readSegmentedArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                                   const SegmentedReading& how) {
    SegmentedReader reader(archiveName, archive, how);
    Expected<int> status = reader.execute(chosen);
    std::fclose(archive);
    return status;
}

}  // namespace zerva
