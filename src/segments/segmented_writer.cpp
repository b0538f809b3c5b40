// The segmented writer.  The coordinator examines the files once, in
// storage order (their filters, and which of their blocks are
// incompressible), plans the members by the bytes they model, writes the
// header, and hands each member to a thread of
// the member pool; a member codes its parts through an engine of its own,
// each read from its file's range, with the filter chosen for the whole
// file, into an unnamed temporary file.  The coordinator appends finished
// members in order, hashing each as it goes, prints each file's line once
// its last part is in, and ends with the bound index (each member's length
// and digest).  A member that fails leaves no archive.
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
#include "segments/member_pool.h"
#include "stream/stream_engine.h"
#include "framework/output_sink.h"
#include "framework/verdict_words.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "wrt/filter_choice.h"

namespace zerva {

namespace {


// A stored file as the coordinator saw it when it wrote the header: a part read
// later must come from the same, unchanged file.
struct SourceFile {
    std::string name;
    uint64_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    FilterChoice choice;
    std::vector<bool> incompressibleBlocks;  // of classifiedBlockSize each; empty when not examined
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const SourceFile& file, const struct stat& now) {
    return uint64_t(now.st_size) == file.size && sameTime(now.st_mtim, file.modified) &&
           sameTime(now.st_ctim, file.changed);
}

// What a member gives back for one part: with the checksum and metadata
// the coordinator can write the member's trailer again, when a later part
// finds that the file changed.
struct PartResult {
    int64_t codedBytes = 0;
    int32_t storedType = 0;
    bool changed = false;  // the file was not what the header says while the part (or a later one) was read
    bool vanished = false;  // the file could not be opened for the part (or another one)
    std::string vanishedCause;  // of the part that could not be opened
    uint64_t digest = 0;   // of the part's bytes as stored
    FileMetadata metadata;
};

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The copy entry of a file whose content is that of stored file `index`
// (a hard link to it when it has its inode and more than one link).
ExtraEntry copyEntryOf(const std::string& name, const GroupedFile& file, uint32_t index, const GroupedFile& original) {
    ExtraEntry entry;
    entry.kind = copyEntryKind;
    entry.name = name;
    entry.entry = file.metadata;
    entry.original = index;
    if (file.device == original.device && file.inode == original.inode && file.links > 1)
        entry.flags |= copyHardLinkFlag;
    return entry;
}

constexpr size_t appendBufferSize = size_t(1) << 16;

// "segment K: NAME: <system error>".
Failure memberSystemFailure(uint32_t number, const std::string& name, int error) {
    return failureOf("segment %u: %s: %s\n", number, name.c_str(), std::strerror(error));
}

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
    Outcome takeFiles(WalkedNames walked);
    void examineIncompressible();
    Outcome createArchive();
    Outcome planMembers();
    Outcome writeHeader();
    uint32_t segmentsAtOnce() const;
    std::string memberHeaderBytes(uint32_t k) const;
    std::string memberTrailerBytes(uint32_t k) const;
    Outcome prepareMember(uint32_t k);
    Outcome codeMember(uint32_t k, const std::atomic<bool>& stopping);
    Outcome codePart(uint32_t k, size_t i, StreamEngine& engine);
    Outcome storeVanishedPart(const SegmentPart& part, PartResult& result, StreamEngine& engine, const char* cause);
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
    std::vector<SourceFile> files_;
    std::vector<ExtraEntry> extras_;  // directories and links, in walk order
    std::vector<ExtraEntry> copies_;  // the copy entries, in storage order
    std::unordered_set<uint32_t> changedOriginals_;  // stored files that changed since they were grouped
    bool everyFileStored_ = true;
    SegmentedHeader header_;
    std::string headerBytes_;
    std::vector<MemberPlan> members_;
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
    uint64_t total_ = 0;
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

// The files in storage order, each examined once for its filter; files
// that cannot be opened, or whose names no header line can carry, are
// reported and left out.
Outcome SegmentedWriter::takeFiles(WalkedNames walked) {
    // Files of the same content as one listed before them become copy
    // entries (copy_groups.h), decided here once: a copy is marked as
    // changed when its stored file is no longer what the grouping saw.
    const bool copiesAllowed = (request_.extensions & extensionCopies) != 0;
    const CopyGroups groups = copiesAllowed ? groupCopies(walked.files) : CopyGroups();
    std::unordered_map<std::string, size_t> walkedIndex;
    if (copiesAllowed)
        for (size_t i = 0; i < walked.files.size(); ++i) walkedIndex.emplace(walked.files[i], i);
    std::unordered_map<int32_t, std::pair<uint32_t, const GroupedFile*>> originalOfGroup;
    bool lastWasCopy = false;
    const auto listFile = [&](const std::string& name) {
        lastWasCopy = false;
        const auto grouped = walkedIndex.find(name);
        const GroupedFile* group = grouped == walkedIndex.end() ? nullptr : &groups.files[grouped->second];
        // A copy is restored as one file's stream: 2 GiB at most.
        if (group && group->state.size > int64_t(INT32_MAX)) group = nullptr;
        if (group && group->group >= 0) {
            const auto original = originalOfGroup.find(group->group);
            if (original != originalOfGroup.end() && extraNameCanBeStored(name)) {
                copies_.push_back(copyEntryOf(name, *group, original->second.first, *original->second.second));
                lastWasCopy = true;
                return false;
            }
        }
        struct stat info;
        const int64_t length = lengthOfFileToStore(name.c_str(), &info);
        if (length < 0) {
            everyFileStored_ = false;
            return false;
        }
        if (group && group->group >= 0) {
            originalOfGroup.emplace(group->group, std::make_pair(uint32_t(files_.size()), group));
            if (!(group->state == InputState{int64_t(info.st_size),
                                             {int64_t(info.st_mtim.tv_sec), int64_t(info.st_mtim.tv_nsec)},
                                             {int64_t(info.st_ctim.tv_sec), int64_t(info.st_ctim.tv_nsec)}}))
                changedOriginals_.insert(uint32_t(files_.size()));
        }
        files_.push_back(SourceFile{name, uint64_t(length), info.st_mtim, info.st_ctim, {}, {}});
        total_ += uint64_t(length);
        return true;
    };
    // The directory and link entries of the walk travel in the trailers of
    // the first member and the last, and the copy entries with them.
    const bool inflate = option_ != '0' && (request_.extensions & extensionInflate) != 0;
    StoragePlan plan = planArchive(std::move(walked), listFile, inflate, [&](const std::string&) { return lastWasCopy; });
    if (!plan.everyEntryTaken) everyFileStored_ = false;
    extras_ = std::move(plan.extras);
    for (size_t i = 0; i < plan.files.size() && i < files_.size(); ++i) {
        files_[i].choice = plan.files[i].choice;
        if (files_[i].choice.filterType == filterDeflate) header_.extensions |= extensionInflate;
    }
    for (ExtraEntry& copy : copies_) {
        if (changedOriginals_.count(copy.original) != 0) copy.flags |= copyChangedFlag;
    }
    if (!copies_.empty()) header_.extensions |= extensionCopies;
    if (files_.empty() && extras_.empty() && copies_.empty())
        return failArchive(failureOf("%s: no files to store\n", archiveName_));
    if (option_ != '0') examineIncompressible();
    return std::nullopt;
}

// Which blocks of each file are incompressible; a file chosen for the
// inflate filter is modelled whole (its inflated streams are what the
// models gain on), and so is one too small to judge.  A file that cannot
// be opened here is modelled: its parts meet the failure when they are
// coded.
void SegmentedWriter::examineIncompressible() {
    for (SourceFile& file : files_) {
        if (file.choice.filterType == filterDeflate || file.size < smallestJudgedSample) continue;
        ClosedFile input(openInputFile(file.name.c_str()), std::fclose);
        if (!input) continue;
        file.incompressibleBlocks = incompressibleBlocks(fileno(input.get()), file.size);
    }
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
    const uint32_t wanted = std::min<uint32_t>(request_.atOnce, uint32_t(members_.size()));
    const bool inflate = (header_.extensions & extensionInflate) != 0;
    const uint32_t fit = streamsThatFit(wanted, header_.level, availableMemory(), inflate);
    if (fit < wanted) {
        reportError("%s: coding %u segments at once, not %u: each needs %llu MiB at level %d\n", archiveName_, fit,
                    wanted, static_cast<unsigned long long>(memberMemoryMiB(header_.level, inflate)),
                    header_.level);
    }
    return fit;
}

// Member k's header: its first line, a line for each part, the byte 0x1A.
std::string SegmentedWriter::memberHeaderBytes(uint32_t k) const {
    // "zerva inflate -cN" when a part is chosen for FilterType 5, "copies"
    // in the members that carry the copy entries.
    uint32_t extensions = 0;
    if (!copies_.empty() && (k == 0 || k + 1 == members_.size())) extensions |= extensionCopies;
    // A member of level 0 stores its parts as they are, never as type 5.
    for (const SegmentPart& part : members_[k].parts) {
        if (members_[k].level != 0 && files_[part.file].choice.filterType == filterDeflate)
            extensions |= extensionInflate;
    }
    return zerva::memberHeaderBytes(header_, members_[k], extensions);
}

// Member k's trailer, from its parts' results: each part repeats its
// file's metadata; the directory and link entries go in the first member
// and again in the last, so that one damaged member does not cost them.
std::string SegmentedWriter::memberTrailerBytes(uint32_t k) const {
    TrailerContents trailer;
    for (size_t i = 0; i < members_[k].parts.size(); ++i) {
        const PartResult& result = results_[firstPart_[k] + i];
        trailer.fileDigests.push_back(result.digest);
        FileMetadata metadata = result.metadata;
        if (result.changed) metadata.flags |= changedWhileStoredFlag;
        if (result.vanished) metadata.flags |= changedWhileStoredFlag | vanishedWhileStoredFlag;
        trailer.fileMetadata.push_back(metadata);
    }
    if (k == 0 || k + 1 == members_.size()) {
        trailer.extraEntries = extras_;
        trailer.extraEntries.insert(trailer.extraEntries.end(), copies_.begin(), copies_.end());
    }
    const std::string header = memberHeaderBytes(k);
    ContentDigest headerDigest;
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    return trailerBytes(trailer, headerDigest);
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
Outcome SegmentedWriter::codeMember(uint32_t k, const std::atomic<bool>& stopping) {
    return guardedMember(k + 1, [&]() -> Outcome {
        const std::string bytes = memberHeaderBytes(k);
        const int fd = dup(memberFiles_[k]);
        ClosedFile out(fd >= 0 ? fdopen(fd, "w+b") : nullptr, std::fclose);
        if (!out) {
            const int error = errorOr(EIO);
            if (fd >= 0) close(fd);
            return memberSystemFailure(k + 1, archiveName_, error);
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
            return memberSystemFailure(k + 1, archiveName_, errorOr(EIO));
        StreamEngine engine(CoderMode::compress, out.get(), members_[k].level, *memberSinks_[k]);
        if (progressLine_.active()) engine.meterProgress(progressLine_.meter(k));
        for (size_t i = 0; i < members_[k].parts.size(); ++i) {
            if (stopping) return std::nullopt;
            if (Outcome failure = codePart(k, i, engine)) return failure;
        }
        engine.flush();
        if (engine.writeError() != 0) return memberSystemFailure(k + 1, archiveName_, engine.writeError());
        const std::string trailer = memberTrailerBytes(k);
        const bool written = std::fwrite(trailer.data(), 1, trailer.size(), out.get()) == trailer.size() &&
                             std::fflush(out.get()) == 0 && !std::ferror(out.get());
        int error = written ? 0 : errorOr(EIO);
        if (std::fclose(out.release()) != 0 && error == 0) error = errorOr(EIO);
        if (error != 0) return memberSystemFailure(k + 1, archiveName_, error);
        return std::nullopt;
    });
}

// Part i of member k, read from its file's range and checked against what
// the header says of the file.
Outcome SegmentedWriter::codePart(uint32_t k, size_t i, StreamEngine& engine) {
    const SegmentPart& part = members_[k].parts[i];
    const SourceFile& file = files_[part.file];
    PartResult& result = results_[firstPart_[k] + i];
    ClosedFile whole(openInputFile(file.name.c_str()), std::fclose);
    struct stat before, after;
    if (!whole || fstat(fileno(whole.get()), &before) != 0) {
        const int error = errorOr(EIO);
        const char* cause = error == notRegularFileError ? "not a regular file" : std::strerror(error);
        if (Outcome failure = storeVanishedPart(part, result, engine, cause)) return failure;
        if (engine.writeError() != 0) return memberSystemFailure(k + 1, archiveName_, engine.writeError());
        return std::nullopt;
    }
    ClosedFile input(openRangeStream(fileno(whole.get()), part.offset, part.length), std::fclose);
    if (!input) return memberSystemFailure(k + 1, printableName(file.name.c_str()), errorOr(ENOMEM));
    // Stored runs go as they are, without the file's transform.
    const FilterChoice choice = members_[k].level != header_.level ? FilterChoice() : file.choice;
    const CodedInput coded = engine.codeInput(input.get(), int32_t(part.length), choice);
    result.storedType = coded.filterType;
    result.digest = coded.digest;
    result.codedBytes = coded.codedBytes;
    const bool readFailed = std::ferror(input.get()) != 0 || std::feof(input.get()) != 0;
    input.reset();
    result.changed = readFailed || fstat(fileno(whole.get()), &after) != 0 || !unchanged(file, before) ||
                     !unchanged(file, after);
    const bool holes = fileHasHoles(fileno(whole.get()), file.size);
    result.metadata = FileMetadata{entryMetadataOf(before), holes ? hadHolesFlag : 0};
    if (engine.writeError() != 0) return memberSystemFailure(k + 1, archiveName_, engine.writeError());
    return std::nullopt;
}

// A part whose file cannot be opened when its member's turn comes (removed,
// or no longer a regular file) costs only its file: its stream holds the
// padding of a file that shrank to nothing, and every part of the file is
// flagged once its member is appended.
Outcome SegmentedWriter::storeVanishedPart(const SegmentPart& part, PartResult& result, StreamEngine& engine,
                                           const char* cause) {
    ClosedFile nothing(std::fopen("/dev/null", "rb"), std::fclose);
    if (!nothing) return systemFailureOf("/dev/null");
    const CodedInput coded = engine.codeInput(nothing.get(), int32_t(part.length), FilterChoice());
    result.storedType = coded.filterType;
    result.digest = coded.digest;
    result.codedBytes = coded.codedBytes;
    result.changed = true;
    result.vanished = true;
    result.vanishedCause = cause;
    result.metadata = FileMetadata{};
    return std::nullopt;
}

// Coordinator: member k has ended.  A member that failed leaves no archive.
Outcome SegmentedWriter::memberFinished(uint32_t k, Outcome result) {
    progressLine_.erase();
    if (result) return failArchive(std::move(*result));
    memberDone_[k] = true;
    uint64_t bytes = 0;
    for (const SegmentPart& part : members_[k].parts) bytes += part.length;
    while (nextToAppend_ < members_.size() && memberDone_[nextToAppend_])
        if (Outcome failure = appendMember(nextToAppend_++)) return failure;
    progress_.add(bytes);
    return std::nullopt;
}

Outcome SegmentedWriter::appendMember(uint32_t k) {
    const int member = memberFiles_[k];
    struct stat info;
    if (fstat(member, &info) != 0) return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
    indexed_[k].length = uint64_t(info.st_size);
    memberStarts_[k] = k == 0 ? headerBytes_.size() : memberStarts_[k - 1] + indexed_[k - 1].length;
    ContentDigest digest;
    for (off_t at = 0; at < info.st_size;) {
        errno = 0;
        const ssize_t got = pread(member, appendBuffer_.data(), appendBuffer_.size(), at);
        if (got <= 0) return failArchive(systemFailureOf(archiveName_, got < 0 ? errorOr(EIO) : EIO));
        if (std::fwrite(appendBuffer_.data(), 1, size_t(got), archive_) != size_t(got))
            return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
        digest.add(reinterpret_cast<const uint8_t*>(appendBuffer_.data()), size_t(got));
        at += got;
    }
    indexed_[k].digest = digest.value();
    close(member);
    memberFiles_[k] = -1;
    // What the member said (a transform it could not use) comes before its files' lines.
    memberSinks_[k]->replayErrors();
    memberSinks_[k].reset();
    if (Outcome failure = markChangedFiles(k)) return failure;
    const MemberPlan& plan = members_[k];
    for (size_t i = 0; i < plan.parts.size(); ++i) {
        const SegmentPart& part = plan.parts[i];
        fileCoded_[part.file] += results_[firstPart_[k] + i].codedBytes;
        if (part.offset + part.length == files_[part.file].size) printFileLine(part.file);
    }
    return std::nullopt;
}

// After member k is appended: a file that changed while any part of it
// was read up to here may be no version of the file in any of its parts,
// so each of those parts carries the flag, in members already appended too
// (their trailers are written again, at the same length, and their
// digests taken again from the archive).
Outcome SegmentedWriter::markChangedFiles(uint32_t k) {
    const std::vector<SegmentPart>& parts = members_[k].parts;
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
        for (size_t i = 0; i < members_[j].parts.size(); ++i) {
            PartResult& result = results_[firstPart_[j] + i];
            const uint32_t file = members_[j].parts[i].file;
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
    const std::string shown = printableName(files_[file].name.c_str());
    output_.print("%llu\t%s: -> %lld\n", static_cast<unsigned long long>(files_[file].size), shown.c_str(),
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
    const std::string index = segmentIndexBytes(headerBytes_, indexed_);
    if (std::fwrite(index.data(), 1, index.size(), archive_) != index.size() || std::fflush(archive_) != 0 ||
        std::ferror(archive_))
        return failArchive(systemFailureOf(archiveName_, errorOr(EIO)));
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
    for (const ExtraEntry& copy : copies_) {
        const SourceFile& original = files_[copy.original];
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
    uint64_t archiveSize = headerBytes_.size() + uint64_t(boundIndexSize(header_.memberCount));
    for (const IndexedMember& member : indexed_) archiveSize += member.length;
    output_.print("%llu -> %llu", static_cast<unsigned long long>(total_), static_cast<unsigned long long>(archiveSize));
    const int64_t elapsed = request_.clock.elapsedMilliseconds();
    if (total_ > 0 && elapsed > 0) {
        output_.print(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)", double(archiveSize) * 8.0 / double(total_),
                    double(elapsed) * 0.001, double(total_) / double(elapsed));
    }
    output_.print("; %u segment%s of %llu bytes", header_.memberCount, header_.memberCount == 1 ? "" : "s",
                static_cast<unsigned long long>(header_.segmentSize));
    uint32_t stored = 0;
    for (const MemberPlan& member : members_) stored += member.level == 0 && header_.level != 0 ? 1 : 0;
    if (stored != 0) output_.print(", %u of them stored (level 0)", stored);
    output_.print("\n");
}

// The members' plan, from the files in storage order and their
// incompressible blocks.  For -T N the segment size shares out the bytes
// to model, which are the members' work.
Outcome SegmentedWriter::planMembers() {
    header_.level = option_ - '0';
    std::vector<uint64_t> sizes;
    std::vector<std::vector<bool>> incompressible;
    for (const SourceFile& file : files_) {
        sizes.push_back(file.size);
        incompressible.push_back(file.incompressibleBlocks);
    }
    header_.stored = storedRunsOf(sizes, incompressible);
    uint64_t modelled = total_;
    for (const StoredRun& run : header_.stored) modelled -= run.length;
    header_.segmentSize = request_.segmentSize != 0 ? request_.segmentSize : automaticSegmentSize;
    if (request_.sizeFromThreads && !header_.stored.empty())
        header_.segmentSize = segmentSizeForThreads(modelled, request_.atOnce);
    const uint64_t memberCount = plannedMemberCount(total_, header_.stored, header_.segmentSize);
    if (memberCount > maxMemberCount)
        return failArchive(
            failureOf("%s: more than %u segments; use a larger --segment-size\n", archiveName_, maxMemberCount));
    header_.memberCount = uint32_t(memberCount);
    // -T N over too little to cut in N: say once why there are fewer.
    if (request_.sizeFromThreads && header_.stored.empty() && header_.memberCount < request_.atOnce)
        reportError("%s: %u segment%s, not %u: at least %llu MiB each\n", archiveName_, header_.memberCount,
                    header_.memberCount == 1 ? "" : "s", request_.atOnce,
                    static_cast<unsigned long long>(header_.segmentSize >> 20));
    for (const SourceFile& file : files_) header_.files.push_back({file.size, file.name});
    headerBytes_ = segmentedHeaderBytes(header_);
    members_ = membersOf(header_);
    for (const MemberPlan& member : members_) {
        firstPart_.push_back(partCount_);
        partCount_ += member.parts.size();
    }
    results_.assign(partCount_, PartResult{});
    memberFiles_.assign(members_.size(), -1);
    memberSinks_.resize(members_.size());
    memberDone_.assign(members_.size(), false);
    indexed_.assign(members_.size(), IndexedMember{});
    memberStarts_.assign(members_.size(), 0);
    firstMemberOf_.assign(files_.size(), 0);
    for (uint32_t k = uint32_t(members_.size()); k-- > 0;)
        for (const SegmentPart& part : members_[k].parts) firstMemberOf_[part.file] = k;
    fileCoded_.assign(files_.size(), 0);
    partChanged_.assign(files_.size(), false);
    partVanished_.assign(files_.size(), false);
    vanishedCause_.assign(files_.size(), std::string());
    appendBuffer_.resize(appendBufferSize);
    return std::nullopt;
}

Expected<int> SegmentedWriter::execute(WalkedNames walked) {
    if (Outcome failure = createArchive()) return std::move(*failure);
    if (Outcome failure = takeFiles(std::move(walked))) return std::move(*failure);
    const bool lineShown = request_.progressLine.shown() && !request_.quiet;
    progress_ = RunProgress(total_, request_.progressOnTerminal && !lineShown);
    if (Outcome failure = planMembers()) return std::move(*failure);
    if (lineShown)
        progressLine_.start(request_.progressLine, total_, uint32_t(members_.size()), members_.size(), request_.clock);
    if (Outcome failure = writeHeader()) return std::move(*failure);
    MemberJobs jobs;
    jobs.count = uint32_t(members_.size());
    jobs.atOnce = segmentsAtOnce();
    // Finished members wait for the ones before them; a few rounds ahead at
    // most, so that their files stay few.
    const uint32_t window = 4 * jobs.atOnce;
    jobs.mayStart = [&](uint32_t k) { return k < nextToAppend_ + window; };
    jobs.prepare = [&](uint32_t k) { return prepareMember(k); };
    jobs.work = [&](uint32_t k, const std::atomic<bool>& stopping) { return codeMember(k, stopping); };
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
    return (everyFileStored_ && !fileChanged_) ? 0 : 1;
}

}  // namespace

Expected<int> createSegmentedArchive(const char* archiveName, char option, WalkedNames walked,
                                     const SegmentRequest& request) {
    SegmentedWriter writer(archiveName, option, request);
    return writer.execute(std::move(walked));
}

}  // namespace zerva
