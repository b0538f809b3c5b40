// The segmented reader's coordinator.  It checks the header and the index
// (or, without a sound index, finds the members by their structure),
// decides which members hold chosen files, reads the directory and link
// entries, prepares the targets of files in several parts, and runs each
// member needed on a thread of the member pool (segmented_member_decoder);
// each file's line is printed in storage order once its members have
// ended (segmented_file_lines).  A member that fails (memory, a system
// error) costs its own files, with its failure as their reason; the
// others go on.
#include "segments/segmented_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "archive/run_summary.h"
#include "files/file_access.h"
#include "files/range_stream.h"
#include "platform/printable_name.h"
#include "segments/member_pool.h"
#include "segments/member_search.h"
#include "segments/memory_budget.h"
#include "segments/segment_options.h"
#include "segments/segmented_reader_state.h"

namespace zerva {
namespace segmented {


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
    // A member's first line names the extensions its own parts use, of
    // those the container names.
    const uint32_t named = header_.header.extensions;
    for (const MemberPlan& member : members_) {
        ExpectedMember one{{memberHeaderBytes(header_.header, member, 0)}, uint32_t(member.parts.size())};
        for (uint32_t words = 1; words <= named; ++words) {
            // A member of level 0 never holds files of FilterType 5.
            if ((words & ~named) != 0 || (member.level == 0 && (words & extensionInflate) != 0)) continue;
            one.headers.push_back(memberHeaderBytes(header_.header, member, words));
        }
        expected.push_back(std::move(one));
    }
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
    uint32_t extensions = 0;
    if (!memberAgrees(k, member.get(), length, trailer, bodyStart, bodyLength, problem, extensions)) return false;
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

// Names with pattern characters that no stored name is are patterns: the
// files and entries are chosen again with them, and so are the members.
void SegmentedReader::chooseByPatterns() {
    if (choice_.names.empty()) return;
    takePatterns(choice_);
    if (choice_.patterns.empty()) return;
    const std::vector<SegmentedEntry>& files = header_.header.files;
    for (size_t file = 0; file < files.size(); ++file) fileChosen_[file] = isChosen(choice_, files[file].name.c_str());
    for (const ExtraEntry& entry : extras_) isChosen(choice_, entry.name.c_str());
    for (uint32_t k = 0; k < members_.size(); ++k) {
        memberNeeded_[k] = false;
        for (const SegmentPart& part : members_[k].parts)
            if (fileChosen_[part.file]) memberNeeded_[k] = true;
    }
}

// Every stored name as it is extracted, for the names only on disk.
std::unordered_set<std::string> SegmentedReader::storedNamesAsExtracted() const {
    std::unordered_set<std::string> names;
    const auto add = [&](const std::string& stored) {
        std::string name = withoutLeadingParents(stored.c_str());
        while (!name.empty() && name.back() == '/') name.pop_back();
        names.insert(std::move(name));
    };
    for (const SegmentedEntry& entry : header_.header.files) add(entry.name);
    for (const ExtraEntry& entry : extras_) add(entry.name);
    return names;
}

uint32_t SegmentedReader::membersAtOnce(uint32_t wanted) const {
    const uint32_t asked = how_.threads > 0 ? uint32_t(how_.threads) : onlineProcessors();
    const uint32_t limit = std::max(1u, std::min(asked, wanted));
    const int level = header_.header.level;
    const bool inflate = (header_.header.extensions & extensionInflate) != 0;
    const uint32_t fit = streamsThatFit(limit, level, availableMemory(), inflate);
    if (fit < limit)
        reportError("%s: decoding %u segments at once, not %u: each needs %llu MiB at level %d\n", archiveName_, fit,
                    limit, static_cast<unsigned long long>(memberMemoryMiB(level, inflate)), level);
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
                    destination, output_, false, how_.overwrite);
    switch (destination.kind) {
    case DestinationKind::compare: split.fd = fileno(destination.existing); break;
    case DestinationKind::create: split.fd = fileno(destination.output); break;
    case DestinationKind::skip:
    case DestinationKind::later: failed_ = true; break;  // later: not asked for here
    }
}

// Coordinator, before member k starts: the targets of its files in parts.
void SegmentedReader::prepareMember(uint32_t k) {
    progressLine_.erase();
    memberSaid_[k] = std::make_unique<OutputSink>();
    for (const SegmentPart& part : members_[k].parts) {
        if (fileChosen_[part.file] && firstMemberOf_[part.file] != lastMemberOf_[part.file])
            prepareSplitFile(part.file);
    }
}

// Coordinator: member k has ended.  The parts a failed member did not
// decode take its failure as their reason.
void SegmentedReader::memberFinished(uint32_t k, Outcome result) {
    progressLine_.erase();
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

// With names chosen the figures count the chosen files against all that
// are stored, as a single stream's do.
// Decoding a member ends with its last chosen part: what follows it
// belongs to no file asked for.
size_t SegmentedReader::partsDecoded(uint32_t k) const {
    const std::vector<SegmentPart>& parts = members_[k].parts;
    size_t wanted = parts.size();
    while (wanted > 0 && !fileChosen_[parts[wanted - 1].file] && !fileKept_[parts[wanted - 1].file]) --wanted;
    return wanted;
}

// The bytes the members in `needed` decode.
uint64_t SegmentedReader::bytesDecoded(const std::vector<uint32_t>& needed) const {
    uint64_t bytes = 0;
    for (uint32_t k : needed)
        for (size_t i = 0; i < partsDecoded(k); ++i) bytes += members_[k].parts[i].length;
    return bytes;
}

void SegmentedReader::printSummary() {
    struct stat info;
    const uint64_t archiveSize = fstat(fileno(archive_), &info) == 0 ? uint64_t(info.st_size) : 0;
    const int64_t elapsed = how_.clock.elapsedMilliseconds();
    if (!choice_.names.empty()) {
        uint64_t stored = 0;
        for (const SegmentedEntry& entry : header_.header.files) stored += entry.size;
        output_.print("%s\n", chosenSummaryFigures(int64_t(archiveSize), int64_t(decodedTotal_), int64_t(stored), elapsed)
                                .c_str());
        return;
    }
    output_.print("%llu -> %llu", static_cast<unsigned long long>(archiveSize),
                static_cast<unsigned long long>(decodedTotal_));
    if (archiveSize > 0 && decodedTotal_ > 0 && elapsed > 0) {
        output_.print(" in %1.2f sec (%1.3f KB/sec)", double(elapsed) * 0.001, double(decodedTotal_) / double(elapsed));
    }
    output_.print("\n");
}

// Which parts each member holds, by the header alone, and which members
// hold a chosen file.
void SegmentedReader::planMembers() {
    const SegmentedHeader& header = header_.header;
    members_ = membersOf(header);
    firstMemberOf_.assign(header.files.size(), 0);
    lastMemberOf_.assign(header.files.size(), 0);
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
    chooseByPatterns();
    keepOriginalsOfChosenCopies();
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
    const bool lineShown = how_.progressLine.shown() && !how_.quiet;
    progress_ = RunProgress(neededBytes, how_.progressOnTerminal && !lineShown);
    if (lineShown)
        progressLine_.start(how_.progressLine, bytesDecoded(needed), uint32_t(needed.size()), members_.size(),
                            how_.clock);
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
    if (progressLine_.active()) jobs.waiting = [&](uint32_t running) { progressLine_.show(running); };
    // Directories come before the files, which may lie in them, and links
    // after all files, so that no file is written where a link stands.
    const bool extracting = how_.action == SegmentedAction::extract;
    if (how_.quiet) output_.dropOutput(true);  // the file and entry lines
    EntryExtraction entries(how_.targetDirectory, restoreRules_, relativeNames_, output_);
    if (extracting) entries.makeDirectories(extras_, choice_);
    // Names stored with a leading '/' are noted once, here, and not again
    // by every member that extracts one.
    for (size_t file = 0; extracting && file < header.files.size(); ++file)
        if (fileChosen_[file]) relativeNames_.relative(header.files[file].name.c_str());
    printCompleteFiles();
    Outcome jobsFailure = runMemberJobs(jobs);
    progressLine_.finish();
    if (jobsFailure) return std::move(*jobsFailure);
    printCompleteFiles();
    for (uint32_t k = 0; k < members_.size(); ++k) sayMemberFailure(k);
    restoreChosenCopies();
    if (extracting) {
        entries.makeLinks(extras_, choice_);
        if (!entries.reportOnlyOnDisk(storedNamesAsExtracted())) failed_ = true;
        entries.finish();
        if (!entries.allSound()) failed_ = true;
    }
    output_.dropOutput(false);
    printSummary();
    std::fflush(stdout);
    return failed_ ? 1 : 0;
}

}  // namespace segmented

bool isSegmentedArchive(std::FILE* archive) {
    char start[32];
    const size_t got = std::fread(start, 1, std::strlen(segmentedPrefix), archive);
    const bool segmented = isSegmentedFirstLine(start, got);
    std::rewind(archive);
    return segmented;
}

Expected<int> readSegmentedArchive(const char* archiveName, std::FILE* archive, const NameChoice& chosen,
                                   const SegmentedReading& how) {
    segmented::SegmentedReader reader(archiveName, archive, how);
    Expected<int> status = reader.execute(chosen);
    std::fclose(archive);
    return status;
}

}  // namespace zerva
