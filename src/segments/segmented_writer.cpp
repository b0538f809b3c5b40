// The segmented writer.  The parent examines the files once, in storage
// order, writes the header, and hands each member to a worker process; a
// worker codes its parts, each read from its file's range, with the
// filter chosen for the whole file, into an unnamed temporary file.  The
// parent appends finished members in order, prints each file's line once
// its last part is in, and ends with the index.
#include "segments/segmented_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "format/entry_metadata.h"
#include "files/file_access.h"
#include "stream/file_order.h"
#include "stream/filter_selection.h"
#include "segments/memory_budget.h"
#include "files/range_stream.h"
#include "segments/run_progress.h"
#include "format/segment_index.h"
#include "segments/segment_options.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "stream/stored_names.h"
#include "platform/temporary_file.h"
#include "files/work_file.h"
#include "segments/worker_processes.h"
#include "framework/run_state.h"
#include "framework/stream_filter.h"
#include "models/archive_coder.h"
#include "platform/platform.h"
#include "predict/coding_state.h"
#include "wrt/filter_choice.h"
#include "platform/printable_name.h"
#include "files/file_to_store.h"

namespace zerva {

namespace {


// A stored file as the parent saw it when it wrote the header: a part read
// later must come from the same, unchanged file.
struct SourceFile {
    std::string name;
    uint64_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    FilterChoice choice;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const SourceFile& file, const struct stat& now) {
    return uint64_t(now.st_size) == file.size && sameTime(now.st_mtim, file.modified) &&
           sameTime(now.st_ctim, file.changed);
}

// What a worker hands back for one part, in memory shared with the parent:
// with the checksum and metadata the parent can write the member's trailer
// again, when a later part finds that the file changed.
struct PartResult {
    int64_t codedBytes;
    int32_t storedType;
    uint8_t changed;  // the file was not what the header says while the part (or a later one) was read
    uint64_t digest;  // of the part's bytes as stored
    FileMetadata metadata;
};

class SegmentedWriter {
public:
    SegmentedWriter(const char* archiveName, char option, const SegmentRequest& request)
        : archiveName_(archiveName), option_(option), request_(request) {}

    int execute(WalkedNames walked);

private:
    void takeFiles(WalkedNames walked);
    void createArchive();
    void writeHeader();
    uint32_t segmentsAtOnce() const;
    std::string memberHeaderBytes(uint32_t k) const;
    std::string memberTrailerBytes(uint32_t k) const;
    int codeMember(uint32_t k);
    void markChangedFiles(uint32_t k);
    void rewriteMemberTrailer(uint32_t k);
    void memberFinished(uint32_t k, bool succeeded);
    void appendMember(uint32_t k);
    void printFileLine(uint32_t file);
    void writeIndex();
    void printSummary();
    [[noreturn]] void failArchive(int error);

    const char* archiveName_;
    char option_;
    SegmentRequest request_;
    std::vector<SourceFile> files_;
    std::vector<ExtraEntry> extras_;  // directories and links, in walk order
    bool everyFileStored_ = true;
    SegmentedHeader header_;
    std::string headerBytes_;
    std::vector<MemberPlan> members_;
    std::vector<size_t> firstPart_;  // index into results_ of each member's first part
    PartResult* results_ = nullptr;  // shared with the workers, one per part
    size_t partCount_ = 0;
    std::vector<int> memberFiles_;  // unnamed file of each member, -1 once appended
    std::vector<bool> memberDone_;
    std::vector<uint64_t> memberLengths_;
    std::vector<uint64_t> memberStarts_;   // of each member appended, in the archive
    std::vector<uint32_t> firstMemberOf_;  // of each file
    std::vector<int64_t> fileCoded_;       // coded bytes of each file so far
    std::vector<bool> partChanged_;        // of each file: a part of it was read from a changed file
    uint32_t nextToAppend_ = 0;
    int directory_ = -1;
    WorkFile work_;
    std::FILE* archive_ = nullptr;
    uint64_t total_ = 0;
    bool fileChanged_ = false;
    RunProgress progress_{0};
};

void SegmentedWriter::failArchive(int error) {
    if (error != 0) {
        errno = error;
        reportSystemError(archiveName_);
    }
    if (archive_) std::fclose(archive_);
    discardWorkFile(work_);
    endFailedRun();
}

// The files in storage order, each examined once for its filter; files
// that cannot be opened, or whose names no header line can carry, are
// reported and left out.
void SegmentedWriter::takeFiles(WalkedNames walked) {
    const auto listFile = [&](const std::string& name) {
        struct stat info;
        const int64_t length = lengthOfFileToStore(name.c_str(), &info);
        if (length < 0) {
            everyFileStored_ = false;
            return false;
        }
        files_.push_back(SourceFile{name, uint64_t(length), info.st_mtim, info.st_ctim, {}});
        total_ += uint64_t(length);
        return true;
    };
    // The directory and link entries of the walk travel in the first
    // member's trailer.
    const bool inflate = option_ != '0' && (request_.extensions & extensionInflate) != 0;
    StoragePlan plan = planArchive(std::move(walked), listFile, inflate);
    if (!plan.everyEntryTaken) everyFileStored_ = false;
    extras_ = std::move(plan.extras);
    for (size_t i = 0; i < plan.files.size() && i < files_.size(); ++i) {
        files_[i].choice = plan.files[i].choice;
        if (files_[i].choice.filterType == filterDeflate) header_.extensions |= extensionInflate;
    }
    if (files_.empty() && extras_.empty()) {
        std::fclose(archive_);
        archive_ = nullptr;
        discardWorkFile(work_);
        fatalError("%s: no files to store\n", archiveName_);
    }
}

// The archive in work beside its name; or, written to standard output as
// it is made (header, each member once it is complete, the index), the
// members in work go to TMPDIR.
void SegmentedWriter::createArchive() {
    if (request_.standardOutput >= 0) {
        const std::string place = temporaryDirectory();
        const char* temporary = place.c_str();
        directory_ = open(temporary, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory_ < 0) fatalSystemError((std::string("members in work in ") + temporary).c_str());
        const int output = fcntl(request_.standardOutput, F_DUPFD_CLOEXEC, 3);
        archive_ = output >= 0 ? fdopen(output, "wb") : nullptr;
        if (!archive_) fatalSystemError(archiveName_);
        return;
    }
    std::string leaf;
    Expected<int> directory = openArchiveDirectory(archiveName_, request_.replace, leaf);
    if (!directory) fatalError("%s", directory.failure().message.c_str());
    directory_ = *directory;
    archive_ = createWorkFile(directory_, leaf, true, work_);
    if (!archive_) fatalSystemError(archiveName_);
}

void SegmentedWriter::writeHeader() {
    if (std::fwrite(headerBytes_.data(), 1, headerBytes_.size(), archive_) != headerBytes_.size())
        failArchive(errno != 0 ? errno : EIO);
}

uint32_t SegmentedWriter::segmentsAtOnce() const {
    const uint32_t wanted = std::min<uint32_t>(request_.atOnce, uint32_t(members_.size()));
    const uint32_t fit = streamsThatFit(wanted, header_.level, physicalMemory());
    if (fit < wanted) {
        reportError("%s: coding %u segments at once, not %u: each needs %llu MiB at level %d\n", archiveName_, fit,
                    wanted, static_cast<unsigned long long>(streamMemoryMiB(header_.level)), header_.level);
    }
    return fit;
}

// Member k's header: its first line, a line for each part, the byte 0x1A.
std::string SegmentedWriter::memberHeaderBytes(uint32_t k) const {
    // "zerva inflate -cN" when a part is chosen for FilterType 5.
    uint32_t extensions = 0;
    for (const SegmentPart& part : members_[k].parts) {
        if (files_[part.file].choice.filterType == filterDeflate) extensions |= extensionInflate;
    }
    std::string bytes = firstLineBytes(option_, extensions);
    for (const SegmentPart& part : members_[k].parts)
        bytes += std::to_string(part.length) + '\t' + files_[part.file].name + "\r\n";
    bytes.push_back(char(headerEndByte));
    return bytes;
}

// Member k's trailer, from its parts' results: each part repeats its
// file's metadata; the directory and link entries go in the first member.
std::string SegmentedWriter::memberTrailerBytes(uint32_t k) const {
    TrailerContents trailer;
    for (size_t i = 0; i < members_[k].parts.size(); ++i) {
        const PartResult& result = results_[firstPart_[k] + i];
        trailer.fileDigests.push_back(result.digest);
        FileMetadata metadata = result.metadata;
        if (result.changed) metadata.flags |= changedWhileStoredFlag;
        trailer.fileMetadata.push_back(metadata);
    }
    if (k == 0) trailer.extraEntries = extras_;
    const std::string header = memberHeaderBytes(k);
    ContentDigest headerDigest;
    headerDigest.add(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    return trailerBytes(trailer, headerDigest);
}

// In member k's worker: the member archive of its parts, coded afresh.
int SegmentedWriter::codeMember(uint32_t k) {
    const MemberPlan& member = members_[k];
    const std::string bytes = memberHeaderBytes(k);
    std::FILE* out = fdopen(dup(memberFiles_[k]), "w+b");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fatalSystemError(archiveName_);
    ArithmeticCoder coder(CoderMode::compress, out, header_.level);
    WrtState text;
    for (size_t i = 0; i < member.parts.size(); ++i) {
        const SegmentPart& part = member.parts[i];
        const SourceFile& file = files_[part.file];
        PartResult& result = results_[firstPart_[k] + i];
        std::FILE* whole = openInputFile(file.name.c_str());
        struct stat before, after;
        if (!whole || fstat(fileno(whole), &before) != 0) fatalSystemError(printableName(file.name.c_str()).c_str());
        std::FILE* input = openRangeStream(fileno(whole), part.offset, part.length);
        if (!input) fatalSystemError(printableName(file.name.c_str()).c_str());
        std::unique_ptr<StreamFilter> filter = makeCompressingFilter(file.choice, coder, text);
        const int64_t start = int64_t(ftello(out));
        result.storedType = filter->compressFile(input, int32_t(part.length));
        result.digest = filter->contentDigest();
        filter.reset();
        result.codedBytes = int64_t(ftello(out)) - start;
        const bool readFailed = std::ferror(input) != 0 || std::feof(input) != 0;
        std::fclose(input);
        result.changed =
            readFailed || fstat(fileno(whole), &after) != 0 || !unchanged(file, before) || !unchanged(file, after);
        result.metadata = FileMetadata{entryMetadataOf(before), 0};
        std::fclose(whole);
        if (coder.writeError() != 0) {
            errno = coder.writeError();
            fatalSystemError(archiveName_);
        }
    }
    coder.flush();
    const std::string trailer = memberTrailerBytes(k);
    if (std::fwrite(trailer.data(), 1, trailer.size(), out) != trailer.size() || std::fflush(out) != 0 ||
        std::ferror(out) || std::fclose(out) != 0)
        fatalSystemError(archiveName_);
    return 0;
}

void SegmentedWriter::memberFinished(uint32_t k, bool succeeded) {
    if (!succeeded) {
        reportError("%s: segment %u could not be coded\n", archiveName_, k + 1);
        failArchive(0);
    }
    memberDone_[k] = true;
    uint64_t bytes = 0;
    for (const SegmentPart& part : members_[k].parts) bytes += part.length;
    while (nextToAppend_ < members_.size() && memberDone_[nextToAppend_]) appendMember(nextToAppend_++);
    progress_.add(bytes);
}

void SegmentedWriter::appendMember(uint32_t k) {
    const int member = memberFiles_[k];
    struct stat info;
    if (fstat(member, &info) != 0) failArchive(errno != 0 ? errno : EIO);
    memberLengths_[k] = uint64_t(info.st_size);
    memberStarts_[k] = k == 0 ? headerBytes_.size() : memberStarts_[k - 1] + memberLengths_[k - 1];
    static char buffer[1 << 16];
    for (off_t at = 0; at < info.st_size;) {
        const ssize_t got = pread(member, buffer, sizeof buffer, at);
        if (got <= 0) failArchive(got < 0 && errno != 0 ? errno : EIO);
        if (std::fwrite(buffer, 1, size_t(got), archive_) != size_t(got)) failArchive(errno != 0 ? errno : EIO);
        at += got;
    }
    close(member);
    memberFiles_[k] = -1;
    markChangedFiles(k);
    const MemberPlan& plan = members_[k];
    for (size_t i = 0; i < plan.parts.size(); ++i) {
        const SegmentPart& part = plan.parts[i];
        fileCoded_[part.file] += results_[firstPart_[k] + i].codedBytes;
        if (part.offset + part.length == files_[part.file].size) printFileLine(part.file);
    }
}

// After member k is appended: a file that changed while any part of it
// was read up to here may be no version of the file in any of its parts,
// so each of those parts carries the flag, in members already appended too
// (their trailers are written again, at the same length).
void SegmentedWriter::markChangedFiles(uint32_t k) {
    const std::vector<SegmentPart>& parts = members_[k].parts;
    if (parts.empty()) return;
    for (size_t i = 0; i < parts.size(); ++i)
        if (results_[firstPart_[k] + i].changed) partChanged_[parts[i].file] = true;
    for (uint32_t j = k + 1; j-- > 0;) {
        bool marked = false;
        for (size_t i = 0; i < members_[j].parts.size(); ++i) {
            PartResult& result = results_[firstPart_[j] + i];
            if (partChanged_[members_[j].parts[i].file] && !result.changed) {
                result.changed = 1;
                marked = true;
            }
        }
        if (marked) rewriteMemberTrailer(j);
        // Members before the first part of member k's first file hold none of its files.
        if (j == firstMemberOf_[parts.front().file]) break;
    }
}

// Written to standard output, a member is gone once it is appended: the
// flag is then in the parts from the one that found the change on.
void SegmentedWriter::rewriteMemberTrailer(uint32_t k) {
    if (request_.standardOutput >= 0) return;
    const std::string trailer = memberTrailerBytes(k);
    if (std::fflush(archive_) != 0) failArchive(errno != 0 ? errno : EIO);
    const off_t at = off_t(memberStarts_[k] + memberLengths_[k] - trailer.size());
    if (pwrite(fileno(archive_), trailer.data(), trailer.size(), at) != ssize_t(trailer.size()))
        failArchive(errno != 0 ? errno : EIO);
}

// A file changed while any of its parts was read is said once, after its line.
void SegmentedWriter::printFileLine(uint32_t file) {
    const std::string shown = printableName(files_[file].name.c_str());
    std::printf("%llu\t%s: -> %lld\n", static_cast<unsigned long long>(files_[file].size), shown.c_str(),
                static_cast<long long>(fileCoded_[file]));
    if (!partChanged_[file]) return;
    std::fflush(stdout);
    reportError("%s: changed while it was stored\n", shown.c_str());
    fileChanged_ = true;
}

void SegmentedWriter::writeIndex() {
    const std::string index = unboundSegmentIndexBytes(headerBytes_, memberLengths_);
    if (std::fwrite(index.data(), 1, index.size(), archive_) != index.size() || std::fflush(archive_) != 0 ||
        std::ferror(archive_))
        failArchive(errno != 0 ? errno : EIO);
    if (std::fclose(archive_) != 0) {
        archive_ = nullptr;
        failArchive(errno != 0 ? errno : EIO);
    }
    archive_ = nullptr;
    if (request_.standardOutput >= 0) return;
    if (!(request_.replace ? commitWorkFileReplacing(work_) : commitWorkFile(work_))) fatalSystemError(archiveName_);
}

void SegmentedWriter::printSummary() {
    uint64_t archiveSize = headerBytes_.size() + uint64_t(unboundIndexSize(header_.memberCount));
    for (uint64_t length : memberLengths_) archiveSize += length;
    std::printf("%llu -> %llu", static_cast<unsigned long long>(total_), static_cast<unsigned long long>(archiveSize));
    const int64_t elapsed = elapsedMilliseconds();
    if (total_ > 0 && elapsed > 0) {
        std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)", double(archiveSize) * 8.0 / double(total_),
                    double(elapsed) * 0.001, double(total_) / double(elapsed));
    }
    std::printf("; %u segment%s of %llu bytes\n", header_.memberCount, header_.memberCount == 1 ? "" : "s",
                static_cast<unsigned long long>(header_.segmentSize));
}

int SegmentedWriter::execute(WalkedNames walked) {
    createArchive();
    takeFiles(std::move(walked));
    progress_ = RunProgress(total_);
    header_.level = option_ - '0';
    header_.segmentSize = request_.segmentSize != 0 ? request_.segmentSize : automaticSegmentSize;
    const uint64_t memberCount = memberCountFor(total_, header_.segmentSize);
    if (memberCount > maxMemberCount)
        fatalError("%s: more than %u segments; use a larger --segment-size\n", archiveName_, maxMemberCount);
    header_.memberCount = uint32_t(memberCount);
    for (const SourceFile& file : files_) header_.files.push_back({file.size, file.name});
    headerBytes_ = segmentedHeaderBytes(header_);
    std::vector<uint64_t> sizes;
    for (const SourceFile& file : files_) sizes.push_back(file.size);
    members_ = planSegments(sizes, header_.segmentSize);
    for (const MemberPlan& member : members_) {
        firstPart_.push_back(partCount_);
        partCount_ += member.parts.size();
    }
    void* shared = mmap(nullptr, std::max<size_t>(1, partCount_) * sizeof(PartResult), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) fatalOutOfMemory();
    results_ = static_cast<PartResult*>(shared);
    memberFiles_.assign(members_.size(), -1);
    memberDone_.assign(members_.size(), false);
    memberLengths_.assign(members_.size(), 0);
    memberStarts_.assign(members_.size(), 0);
    firstMemberOf_.assign(files_.size(), 0);
    for (uint32_t k = uint32_t(members_.size()); k-- > 0;)
        for (const SegmentPart& part : members_[k].parts) firstMemberOf_[part.file] = k;
    fileCoded_.assign(files_.size(), 0);
    partChanged_.assign(files_.size(), false);

    writeHeader();
    WorkerJobs jobs;
    jobs.count = uint32_t(members_.size());
    jobs.atOnce = segmentsAtOnce();
    // Finished members wait for the ones before them; a few rounds ahead at
    // most, so that their files stay few.
    const uint32_t window = 4 * jobs.atOnce;
    jobs.mayStart = [&](uint32_t k) { return k < nextToAppend_ + window; };
    jobs.prepare = [&](uint32_t k) {
        memberFiles_[k] = openUnnamedFile(directory_);
        if (memberFiles_[k] < 0) failArchive(errno != 0 ? errno : EIO);
    };
    jobs.work = [&](uint32_t k) { return codeMember(k); };
    jobs.finished = [&](uint32_t k, bool succeeded) { memberFinished(k, succeeded); };
    jobs.makesNoFiles = true;
    runWorkerJobs(jobs);
    writeIndex();
    printSummary();
    munmap(shared, std::max<size_t>(1, partCount_) * sizeof(PartResult));
    std::fflush(stdout);
    return (everyFileStored_ && !fileChanged_) ? 0 : 1;
}

}  // namespace

int createSegmentedArchive(const char* archiveName, char option, WalkedNames walked, const SegmentRequest& request) {
    SegmentedWriter writer(archiveName, option, request);
    return writer.execute(std::move(walked));
}

}  // namespace zerva
