// The segmented writer.  The coordinator plans the archive (archive_plan.h:
// the files examined once, in storage order, for their filters, their
// copies and their incompressible blocks, and the members planned by the
// bytes they model), writes the header, and hands each member to a thread
// of the member pool, which codes it (member_coding.h) into an unnamed
// temporary file.  The coordinator appends finished members in order,
// hashing each as it goes, prints each file's line once its last part is
// in, and ends with the bound index (each member's length and digest).  A
// member that fails leaves no archive.
#include "segments/segmented_writer.h"
#include "files/copy_groups.h"
#include "files/file_to_store.h"
#include "platform/printable_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "format/entry_metadata.h"
#include "files/file_access.h"
#include "files/sparse_file.h"
#include "stream/file_order.h"
#include "stream/incompressible_data.h"
#include "stream/filter_selection.h"
#include "segments/memory_budget.h"
#include "files/range_stream.h"
#include "segments/members_progress_line.h"
#include "segments/run_progress.h"
#include "format/segment_index.h"
#include "segments/segment_options.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "framework/content_digest.h"
#include "stream/stored_names.h"
#include "platform/temporary_file.h"
#include "files/work_file.h"
#include "segments/archive_plan.h"
#include "segments/member_assembly.h"
#include "segments/member_coding.h"
#include "segments/member_pool.h"
#include "stream/stream_engine.h"
#include "framework/output_sink.h"
#include "framework/verdict_words.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "wrt/filter_choice.h"

namespace zerva {

namespace {

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

class SegmentedWriter {
public:
    SegmentedWriter(const char* archiveName, char option, const SegmentRequest& request)
        : archiveName_(archiveName), option_(option), request_(request) {}

    ~SegmentedWriter();
    SegmentedWriter(const SegmentedWriter&) = delete;
    SegmentedWriter& operator=(const SegmentedWriter&) = delete;

    Expected<int> execute(WalkedNames walked);

private:
    Outcome createArchive();
    Outcome planMembers(WalkedNames walked);
    Outcome writeHeader();
    uint32_t segmentsAtOnce() const;
    std::string memberTrailerBytes(uint32_t k) const;
    Outcome prepareMember(uint32_t k);
    Outcome codeMemberFile(uint32_t k, const std::atomic<bool>& stopping);
    Outcome markChangedFiles(uint32_t k);
    Outcome rewriteMemberTrailer(uint32_t k);
    Outcome memberFinished(uint32_t k, Outcome result);
    Outcome appendMember(uint32_t k);
    void printFileLine(uint32_t file);
    Outcome writeIndex();
    void printCopyLines();
    void printSummary();
    Failure failArchive(Failure failure);

    const char* archiveName_;
    char option_;
    SegmentRequest request_;
    ArchivePlan plan_;
    std::string headerBytes_;
    std::vector<size_t> firstPart_;  // index into results_ of each member's first part
    std::vector<PartResult> results_;  // one per part, each written by its member
    size_t partCount_ = 0;
    std::vector<int> memberFiles_;  // unnamed file of each member, -1 once appended
    std::vector<std::unique_ptr<OutputSink>> memberSinks_;  // what each member says, until it is appended
    std::vector<bool> memberDone_;
    std::vector<IndexedMember> indexed_;   // length and digest of each member appended
    std::vector<uint64_t> memberStarts_;   // of each member appended, in the archive
    std::vector<uint32_t> firstMemberOf_;  // of each file
    std::vector<int64_t> fileCoded_;       // coded bytes of each file so far
    std::vector<bool> partChanged_;        // of each file: a part of it was read from a changed file
    std::vector<bool> partVanished_;       // of each file: a part of it could not be opened
    std::vector<std::string> vanishedCause_;  // of each file, from its first part that could not be opened
    uint32_t nextToAppend_ = 0;
    int directory_ = -1;
    WorkFile work_;
    std::FILE* archive_ = nullptr;
    bool fileChanged_ = false;
    RunProgress progress_{0, false};
    MembersProgressLine progressLine_;  // on standard error, instead of progress_
    OutputSink output_{OutputSink::Kind::direct};  // the file lines and the summary
    std::vector<char> appendBuffer_;
};

SegmentedWriter::~SegmentedWriter() {
    for (int member : memberFiles_)
        if (member >= 0) close(member);
    if (directory_ >= 0 && request_.standardOutput >= 0) close(directory_);
}

// The one end of a run that leaves no archive: the archive in work is
// closed and discarded, and `failure` goes up to be reported.
Failure SegmentedWriter::failArchive(Failure failure) {
    if (archive_) std::fclose(archive_);
    archive_ = nullptr;
    if (isInWork(work_)) discardWorkFile(work_);
    return failure;
}

// The archive in work beside its name; or, written to standard output as
// it is made (header, each member once it is complete, the index), the
// members in work go to TMPDIR.
Outcome SegmentedWriter::createArchive() {
    if (request_.standardOutput >= 0) {
        const std::string place = temporaryDirectory();
        const char* temporary = place.c_str();
        directory_ = open(temporary, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory_ < 0) return systemFailureOf((std::string("members in work in ") + temporary).c_str());
        const int output = fcntl(request_.standardOutput, F_DUPFD_CLOEXEC, 3);
        archive_ = output >= 0 ? fdopen(output, "wb") : nullptr;
        if (!archive_) return systemFailureOf(archiveName_);
        return std::nullopt;
    }
    std::string leaf;
    Expected<int> directory = openArchiveDirectory(archiveName_, request_.replace, leaf);
    if (!directory) return directory.takeFailure();
    directory_ = *directory;
    archive_ = createWorkFile(directory_, leaf, true, work_);
    if (!archive_) return systemFailureOf(archiveName_);
    return std::nullopt;
}

Outcome SegmentedWriter::writeHeader() {
    if (std::fwrite(headerBytes_.data(), 1, headerBytes_.size(), archive_) != headerBytes_.size())
        return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    return std::nullopt;
}

uint32_t SegmentedWriter::segmentsAtOnce() const {
    const uint32_t wanted = std::min<uint32_t>(request_.atOnce, uint32_t(plan_.members.size()));
    const bool inflate = (plan_.header.extensions & extensionInflate) != 0;
    const uint32_t fit = streamsThatFit(wanted, plan_.header.level, availableMemory(), inflate);
    if (fit < wanted) {
        reportError("%s: coding %u segments at once, not %u: each needs %llu MiB at level %d\n", archiveName_, fit,
                    wanted, static_cast<unsigned long long>(memberMemoryMiB(plan_.header.level, inflate)),
                    plan_.header.level);
    }
    return fit;
}

std::string SegmentedWriter::memberTrailerBytes(uint32_t k) const {
    return zerva::memberTrailerBytes(plan_, k, &results_[firstPart_[k]]);
}

// Coordinator, before member k starts: its unnamed file and its sink.
Outcome SegmentedWriter::prepareMember(uint32_t k) {
    progressLine_.erase();
    memberFiles_[k] = openUnnamedFile(directory_);
    if (memberFiles_[k] < 0) return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    memberSinks_[k] = std::make_unique<OutputSink>();
    return std::nullopt;
}

// On member k's thread: the member archive of its parts, coded afresh by
// an engine of its own, into its unnamed file.
Outcome SegmentedWriter::codeMemberFile(uint32_t k, const std::atomic<bool>& stopping) {
    return guardedMember(k + 1, [&]() -> Outcome {
        const int fd = dup(memberFiles_[k]);
        ClosedFile out(fd >= 0 ? fdopen(fd, "w+b") : nullptr, std::fclose);
        if (!out) {
            const int error = errorOr(EIO);
            if (fd >= 0) close(fd);
            return memberSystemFailure(k + 1, archiveName_, error);
        }
        ProgressMeter* meter = progressLine_.active() ? &progressLine_.meter(k) : nullptr;
        if (Outcome failure = codeMember(plan_, k, out.get(), *memberSinks_[k], &results_[firstPart_[k]], stopping,
                                         archiveName_, meter))
            return failure;
        if (stopping) return std::nullopt;
        if (std::fclose(out.release()) != 0) return memberSystemFailure(k + 1, archiveName_, errorOr(EIO));
        return std::nullopt;
    });
}

// Coordinator: member k has ended.  A member that failed leaves no archive.
Outcome SegmentedWriter::memberFinished(uint32_t k, Outcome result) {
    progressLine_.erase();
    if (result) return failArchive(std::move(*result));
    memberDone_[k] = true;
    uint64_t bytes = 0;
    for (const SegmentPart& part : plan_.members[k].parts) bytes += part.length;
    while (nextToAppend_ < plan_.members.size() && memberDone_[nextToAppend_])
        if (Outcome failure = appendMember(nextToAppend_++)) return failure;
    progress_.add(bytes);
    return std::nullopt;
}

Outcome SegmentedWriter::appendMember(uint32_t k) {
    const int member = memberFiles_[k];
    struct stat info;
    if (fstat(member, &info) != 0) return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    memberStarts_[k] = k == 0 ? headerBytes_.size() : memberStarts_[k - 1] + indexed_[k - 1].length;
    if (Outcome failure =
            appendMemberBytes(member, uint64_t(info.st_size), archive_, appendBuffer_, indexed_[k], archiveName_))
        return failArchive(std::move(*failure));
    close(member);
    memberFiles_[k] = -1;
    // What the member said (a transform it could not use) comes before its files' lines.
    memberSinks_[k]->replayErrors();
    memberSinks_[k].reset();
    if (Outcome failure = markChangedFiles(k)) return failure;
    const MemberPlan& planned = plan_.members[k];
    for (size_t i = 0; i < planned.parts.size(); ++i) {
        const SegmentPart& part = planned.parts[i];
        fileCoded_[part.file] += results_[firstPart_[k] + i].codedBytes;
        if (part.offset + part.length == plan_.files[part.file].size) printFileLine(part.file);
    }
    return std::nullopt;
}

// After member k is appended: a file that changed while any part of it
// was read up to here may be no version of the file in any of its parts,
// so each of those parts carries the flag, in members already appended too
// (their trailers are written again, at the same length, and their
// digests taken again from the archive).
Outcome SegmentedWriter::markChangedFiles(uint32_t k) {
    const std::vector<SegmentPart>& parts = plan_.members[k].parts;
    if (parts.empty()) return std::nullopt;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartResult& result = results_[firstPart_[k] + i];
        if (result.changed) partChanged_[parts[i].file] = true;
        if (result.vanished && !partVanished_[parts[i].file]) {
            partVanished_[parts[i].file] = true;
            vanishedCause_[parts[i].file] = result.vanishedCause;
        }
    }
    for (uint32_t j = k + 1; j-- > 0;) {
        bool marked = false;
        for (size_t i = 0; i < plan_.members[j].parts.size(); ++i) {
            PartResult& result = results_[firstPart_[j] + i];
            const uint32_t file = plan_.members[j].parts[i].file;
            if ((partChanged_[file] && !result.changed) || (partVanished_[file] && !result.vanished)) {
                result.changed = true;
                result.vanished = partVanished_[file];
                marked = true;
            }
        }
        if (marked)
            if (Outcome failure = rewriteMemberTrailer(j)) return failure;
        // Members before the first part of member k's first file hold none of its files.
        if (j == firstMemberOf_[parts.front().file]) break;
    }
    return std::nullopt;
}

// Written to standard output, a member is gone once it is appended: the
// flag is then in the parts from the one that found the change on.
Outcome SegmentedWriter::rewriteMemberTrailer(uint32_t k) {
    if (request_.standardOutput >= 0) return std::nullopt;
    const std::string trailer = memberTrailerBytes(k);
    if (std::fflush(archive_) != 0) return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    const off_t at = off_t(memberStarts_[k] + indexed_[k].length - trailer.size());
    if (pwrite(fileno(archive_), trailer.data(), trailer.size(), at) != ssize_t(trailer.size()))
        return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    if (!digestOfRange(fileno(archive_), memberStarts_[k], indexed_[k].length, indexed_[k].digest))
        return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    return std::nullopt;
}

// A file changed while any of its parts was read, or that could not be
// opened for one of them, is said once, after its line.
void SegmentedWriter::printFileLine(uint32_t file) {
    const std::string shown = printableName(plan_.files[file].name.c_str());
    output_.print("%llu\t%s: -> %lld\n", static_cast<unsigned long long>(plan_.files[file].size), shown.c_str(),
                static_cast<long long>(fileCoded_[file]));
    if (!partChanged_[file]) return;
    std::fflush(stdout);
    if (partVanished_[file])
        reportError("%s: %s (%s)\n", shown.c_str(), vanishedWhileStoredText, vanishedCause_[file].c_str());
    else
        reportError("%s: changed while it was stored\n", shown.c_str());
    fileChanged_ = true;
}

Outcome SegmentedWriter::writeIndex() {
    if (Outcome failure = writeBoundIndex(archive_, headerBytes_, indexed_, archiveName_))
        return failArchive(std::move(*failure));
    std::FILE* archive = archive_;
    archive_ = nullptr;
    if (std::fclose(archive) != 0) return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    if (request_.standardOutput >= 0) return std::nullopt;
    if (!(request_.replace ? commitWorkFileReplacing(work_) : commitWorkFile(work_)))
        return failArchive(systemFailureOf(archiveName_));
    return std::nullopt;
}

// Each copy's line, once every file is stored; a copy whose stored file
// changed since it was grouped is said, as a changed file is.
void SegmentedWriter::printCopyLines() {
    for (const ExtraEntry& copy : plan_.copies) {
        const PlannedSource& original = plan_.files[copy.original];
        const std::string shown = printableName(copy.name.c_str());
        output_.print("%llu\t%s: %s %s\n", static_cast<unsigned long long>(original.size), shown.c_str(),
                    (copy.flags & copyHardLinkFlag) ? hardLinkToWords : copyOfWords,
                    printableName(original.name.c_str()).c_str());
        if ((copy.flags & copyChangedFlag) == 0) continue;
        std::fflush(stdout);
        reportError("%s: changed while it was stored\n", shown.c_str());
        fileChanged_ = true;
    }
}

void SegmentedWriter::printSummary() {
    uint64_t archiveSize = headerBytes_.size() + uint64_t(boundIndexSize(plan_.header.memberCount));
    for (const IndexedMember& member : indexed_) archiveSize += member.length;
    // The copies count with their bytes, as in a single stream's summary
    // and in reading's.
    uint64_t input = plan_.total;
    for (const ExtraEntry& copy : plan_.copies) input += plan_.files[copy.original].size;
    output_.print("%llu -> %llu", static_cast<unsigned long long>(input), static_cast<unsigned long long>(archiveSize));
    const int64_t elapsed = request_.clock.elapsedMilliseconds();
    if (input > 0 && elapsed > 0) {
        output_.print(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)", double(archiveSize) * 8.0 / double(input),
                    double(elapsed) * 0.001, double(input) / double(elapsed));
    }
    output_.print("; %u segment%s of %llu bytes", plan_.header.memberCount, plan_.header.memberCount == 1 ? "" : "s",
                static_cast<unsigned long long>(plan_.header.segmentSize));
    uint32_t stored = 0;
    for (const MemberPlan& member : plan_.members) stored += member.level == 0 && plan_.header.level != 0 ? 1 : 0;
    if (stored != 0) output_.print(", %u of them stored (level 0)", stored);
    output_.print("\n");
}

// The archive's plan (archive_plan.h), and the coordinator's tables for it.
Outcome SegmentedWriter::planMembers(WalkedNames walked) {
    Expected<ArchivePlan> planned = planSegmentedArchive(archiveName_, option_, std::move(walked), request_);
    if (!planned) return failArchive(planned.takeFailure());
    plan_ = std::move(*planned);
    headerBytes_ = segmentedHeaderBytes(plan_.header);
    const size_t memberCount = plan_.members.size();
    const size_t fileCount = plan_.files.size();
    for (const MemberPlan& member : plan_.members) {
        firstPart_.push_back(partCount_);
        partCount_ += member.parts.size();
    }
    results_.assign(partCount_, PartResult{});
    memberFiles_.assign(memberCount, -1);
    memberSinks_.resize(memberCount);
    memberDone_.assign(memberCount, false);
    indexed_.assign(memberCount, IndexedMember{});
    memberStarts_.assign(memberCount, 0);
    firstMemberOf_.assign(fileCount, 0);
    for (uint32_t k = uint32_t(memberCount); k-- > 0;)
        for (const SegmentPart& part : plan_.members[k].parts) firstMemberOf_[part.file] = k;
    fileCoded_.assign(fileCount, 0);
    partChanged_.assign(fileCount, false);
    partVanished_.assign(fileCount, false);
    vanishedCause_.assign(fileCount, std::string());
    appendBuffer_.resize(memberCopyBufferSize);
    return std::nullopt;
}

Expected<int> SegmentedWriter::execute(WalkedNames walked) {
    if (Outcome failure = createArchive()) return std::move(*failure);
    if (Outcome failure = planMembers(std::move(walked))) return std::move(*failure);
    const bool lineShown = request_.progressLine.shown() && !request_.quiet;
    progress_ = RunProgress(plan_.total, request_.progressOnTerminal && !lineShown);
    if (lineShown)
        progressLine_.start(request_.progressLine, plan_.total, uint32_t(plan_.members.size()), plan_.members.size(), request_.clock);
    if (Outcome failure = writeHeader()) return std::move(*failure);
    MemberJobs jobs;
    jobs.count = uint32_t(plan_.members.size());
    jobs.atOnce = segmentsAtOnce();
    // Finished members wait for the ones before them; a few rounds ahead at
    // most, so that their files stay few.
    const uint32_t window = 4 * jobs.atOnce;
    jobs.mayStart = [&](uint32_t k) { return k < nextToAppend_ + window; };
    jobs.prepare = [&](uint32_t k) { return prepareMember(k); };
    jobs.work = [&](uint32_t k, const std::atomic<bool>& stopping) { return codeMemberFile(k, stopping); };
    jobs.finished = [&](uint32_t k, Outcome result) { return memberFinished(k, std::move(result)); };
    if (progressLine_.active()) jobs.waiting = [&](uint32_t running) { progressLine_.show(running); };
    if (request_.quiet) output_.dropOutput(true);  // the file lines
    // A failure has discarded the archive in work where it happened.
    Outcome jobsFailure = runMemberJobs(jobs);
    progressLine_.finish();
    if (jobsFailure) return failArchive(std::move(*jobsFailure));
    printCopyLines();
    if (Outcome failure = writeIndex()) return std::move(*failure);
    output_.dropOutput(false);
    printSummary();
    std::fflush(stdout);
    return (plan_.everyFileStored && !fileChanged_) ? 0 : 1;
}

}  // namespace

Expected<int> createSegmentedArchive(const char* archiveName, char option, WalkedNames walked,
                                     const SegmentRequest& request) {
    SegmentedWriter writer(archiveName, option, request);
    return writer.execute(std::move(walked));
}

}  // namespace zerva
