// The three steps of a segmented archive made by member jobs: each reads
// the plan strictly, writes its file in work and names it only once it is
// complete, and shares the planning, the coding of a member and the
// assembly with the in-process writer.
#include "segments/member_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "files/file_access.h"
#include "files/work_file.h"
#include "format/archive_header.h"
#include "format/archive_trailer.h"
#include "format/member_record.h"
#include "format/segment_index.h"
#include "format/segmented_header.h"
#include "framework/content_digest.h"
#include "framework/output_sink.h"
#include "platform/printable_name.h"
#include "segments/archive_plan.h"
#include "segments/member_assembly.h"
#include "segments/member_coding.h"
#include "segments/member_pool.h"
#include "segments/plan_file.h"

namespace zerva {

namespace {

using ClosedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Ties separate runs together through files: the plan's text is written first, its digest goes
// into the record at the end of each member's file, and assembly accepts a member file when that
// digest matches the plan it read. A member job checks its sources, returns early if its file
// already passes the checks, and otherwise codes the member, digests it and appends the record.
// Assembly opens and checks the member files, then copies them behind the header and digests them
// again on the way. Outputs go through FileInWork, whose destructor drops an unfinished file on an
// early return.
int errorOr(int fallback) { return errno != 0 ? errno : fallback; }

std::string pathFrom(const std::string& directory, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return joinedName(directory, name);
}

uint64_t digestOf(const std::string& bytes) {
    ContentDigest digest;
    digest.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return digest.value();
}

// A file in work beside `name`, and its directory; committed or discarded
// once.
class FileInWork {
public:
    // The stream is closed before the work file is discarded, and the directory goes last because
    // the work file was made relative to it. Each step tests its own field, so this also works
    // after a create that failed halfway.
    ~FileInWork() {
        if (file_) std::fclose(file_);
        if (isInWork(work_)) discardWorkFile(work_);
        if (directory_ >= 0) close(directory_);
    }
    FileInWork() = default;
    FileInWork(const FileInWork&) = delete;
    FileInWork& operator=(const FileInWork&) = delete;

    Outcome create(const std::string& name, bool replace) {
        name_ = name;
        std::string leaf;
        Expected<int> directory = openArchiveDirectory(name.c_str(), replace, leaf);
        if (!directory) return directory.takeFailure();
        directory_ = *directory;
        file_ = createWorkFile(directory_, leaf, true, work_);
        if (!file_) return systemFailureOf(printableName(name.c_str()).c_str());
        return std::nullopt;
    }

    std::FILE* file() const { return file_; }

    // Flushed to the disk, then named: replacing a file of its name with
    // `replace`, refusing to otherwise.
    Outcome commit(bool replace) {
        const std::string shown = printableName(name_.c_str());
        // Bytes still in the stream's buffer can fail as late as here, so the flush, the stream's
        // error flag and the disk sync must all pass before the file gets its name. The chain
        // stops at the first failure, which keeps that step's errno for the next line.
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_) && fdatasync(fileno(file_)) == 0;
        // Taken before fclose, which may overwrite errno; EIO stands in when errno is 0.
        const int error = flushed ? 0 : errorOr(EIO);
        const bool closed = std::fclose(file_) == 0;
        // fclose ends the stream even when it fails, so the destructor must not close it again.
        file_ = nullptr;
        if (!flushed || !closed) {
            discardWorkFile(work_);
            return systemFailureOf(shown.c_str(), flushed ? errorOr(EIO) : error);
        }
        if (!(replace ? commitWorkFileReplacing(work_) : commitWorkFile(work_))) return systemFailureOf(shown.c_str());
        return std::nullopt;
    }

private:
    std::string name_;
    std::FILE* file_ = nullptr;
    WorkFile work_;
    int directory_ = -1;
};

// The whole of a small file.
Expected<std::string> contentsOf(const std::string& name) {
    ClosedFile file(openRegularFile(AT_FDCWD, name.c_str()), std::fclose);
    if (!file) return openFailureOf(printableName(name.c_str()).c_str());
    std::string bytes;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) bytes.append(buffer, n);
    // fread gives 0 both at the end of the file and on an error, and this tells them apart;
    // without it a plan cut short by a read error would go on to the parser.
    if (std::ferror(file.get())) return systemFailureOf(printableName(name.c_str()).c_str());
    return bytes;
}

struct ReadPlan {
    ArchivePlan plan;
    uint64_t digest = 0;  // of its text, which each member's record repeats
};

// The digest is taken of the text exactly as read, not of the parsed plan: member files stay valid
// when the same text is written again, and are refused after an edit, even one that parses to the
// same plan.
Expected<ReadPlan> readPlan(const std::string& planName) {
    Expected<std::string> text = contentsOf(planName);
    if (!text) return text.takeFailure();
    Expected<ArchivePlan> plan = parsePlanText(*text, printableName(planName.c_str()).c_str());
    if (!plan) return plan.takeFailure();
    return ReadPlan{std::move(*plan), digestOf(*text)};
}

Failure changedSincePlan(const PlannedSource& file) {
    return failureOf("%s: changed since the plan\n", printableName(file.name.c_str()).c_str());
}

// Every file member k reads is as the plan saw it.
Outcome checkSources(const ArchivePlan& plan, uint32_t k) {
    // A file with several parts in this member is checked once.
    std::set<uint32_t> seen;
    for (const SegmentPart& part : plan.members[k].parts) {
        if (!seen.insert(part.file).second) continue;
        const PlannedSource& file = plan.files[part.file];
        struct stat now;
        // A file that is missing or no longer a regular file counts as changed too. stat follows
        // symbolic links, so it is the target that is compared.
        if (stat(file.path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !sourceUnchanged(file, now))
            return changedSincePlan(file);
    }
    return std::nullopt;
}

// A member file's record and what its bytes say before they are copied:
// the record names member k of this plan and the member's length, the
// member's header is the one the plan gives, its trailer is whole and its
// bytes have the record's digest (taken again as they are copied).
const char* memberFileProblem(const ArchivePlan& plan, uint64_t planDigest, uint32_t k, std::FILE* file,
                              MemberRecord& record) {
    // Rules out a file shorter than a record, so the subtractions below cannot wrap around. The
    // digest, which reads the whole member, is left for last, after the cheaper checks.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || uint64_t(info.st_size) < memberRecordSize) return "too short";
    const uint64_t size = uint64_t(info.st_size);
    std::string bytes(memberRecordSize, '\0');
    if (pread(fileno(file), &bytes[0], memberRecordSize, off_t(size - memberRecordSize)) != ssize_t(memberRecordSize) ||
        !parseMemberRecord(bytes, record))
        return "no member record at its end";
    if (record.planDigest != planDigest) return "coded from another plan";
    if (record.member != k || record.length != size - memberRecordSize) return "its record does not fit it";
    const std::string header = memberHeaderBytesOf(plan, k);
    std::string read(header.size(), '\0');
    if (record.length < header.size() || pread(fileno(file), &read[0], read.size(), 0) != ssize_t(read.size()) ||
        read != header)
        return "its header is not the plan's";
    ArchiveHeader parsed;
    if (fseeko(file, 0, SEEK_SET) != 0 || readArchiveHeader(file, parsed) != HeaderReading::complete)
        return "its header cannot be read";
    // The member's length is passed, not the file's size, so the trailer is looked for ahead of
    // the record.
    const TrailerReading trailer = readTrailer(file, parsed, int64_t(record.length));
    if (trailer.state != TrailerState::whole || !trailer.countFitsHeader) return "its trailer is not whole";
    uint64_t digest = 0;
    if (!digestOfRange(fileno(file), 0, record.length, digest) || digest != record.digest)
        return "its bytes do not match its digest";
    return nullptr;
}

// A job run again after its member was coded (a whole array submitted
// again) leaves the member as it is.
bool alreadyCoded(const ArchivePlan& plan, uint64_t planDigest, uint32_t k, const std::string& name) {
    ClosedFile file(openRegularFile(AT_FDCWD, name.c_str()), std::fclose);
    MemberRecord record;
    return file && memberFileProblem(plan, planDigest, k, file.get(), record) == nullptr;
}

struct MemberFile {
    // A unique_ptr with a function pointer as deleter has no default constructor, and the vector
    // in openMemberFiles needs one for its elements; hence the initializer.
    ClosedFile file{nullptr, std::fclose};
    MemberRecord record;
};

// Opens and checks every member's file; each one missing or damaged is
// named.
Expected<std::vector<MemberFile>> openMemberFiles(const std::string& planName, const ReadPlan& read) {
    // The files stay open from this check until assembly has copied them, so the bytes copied come
    // from the file that was checked even if its name is given to another meanwhile.
    std::vector<MemberFile> members(read.plan.members.size());
    bool whole = true;
    // Goes on after a problem, so that one run names every member that has to be coded again.
    for (uint32_t k = 0; k < members.size(); ++k) {
        const std::string name = memberFileName(planName, k, nullptr);
        members[k].file.reset(openRegularFile(AT_FDCWD, name.c_str()));
        if (!members[k].file) {
            reportError("member %u: missing (%s: %s)\n", k, printableName(name.c_str()).c_str(),
                        std::strerror(errno));
            whole = false;
            continue;
        }
        if (const char* problem = memberFileProblem(read.plan, read.digest, k, members[k].file.get(), members[k].record)) {
            reportError("member %u: damaged (%s: %s)\n", k, printableName(name.c_str()).c_str(), problem);
            whole = false;
        }
    }
    if (!whole) return failureOf("%s: no archive assembled\n", printableName(read.plan.archiveName.c_str()).c_str());
    return members;
}

}  // namespace

std::string memberFileName(const std::string& planName, uint32_t k, const char* outputName) {
    // With the plan "a.plan", member 2 goes to "a.plan.2". Assembly passes null here, so a member
    // coded to another name must be brought to this one first.
    if (outputName) return outputName;
    return planName + "." + std::to_string(k);
}

Expected<int> writeArchivePlan(const std::string& planName, const std::string& shownPlan,
                               const std::string& archiveName, char option, WalkedNames walked,
                               const SegmentRequest& request, const std::string& workingDirectory) {
    SegmentRequest planned = request;
    if (planned.segmentSize == 0) planned.segmentSize = automaticSegmentSize;
    const std::string archivePath = pathFrom(workingDirectory, archiveName);
    Expected<ArchivePlan> plan = planSegmentedArchive(archivePath.c_str(), option, std::move(walked), planned);
    if (!plan) return plan.takeFailure();
    // The name is left as walked and serves the messages; checkSources looks the file up by its
    // path, which must not depend on the directory a member job runs in.
    for (PlannedSource& file : plan->files) file.path = pathFrom(workingDirectory, file.name);
    const std::string text = planText(*plan);
    FileInWork out;
    if (Outcome failure = out.create(planName, true)) return std::move(*failure);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size())
        return systemFailureOf(printableName(planName.c_str()).c_str());
    if (Outcome failure = out.commit(true)) return std::move(*failure);
    const size_t members = plan->members.size();
    std::printf("%s: %zu member%s\n%zu\n", printableName(shownPlan.c_str()).c_str(), members, members == 1 ? "" : "s",
                members);
    return plan->everyFileStored ? 0 : 1;
}

Expected<int> runMemberJob(const std::string& planName, uint64_t k, const char* outputName) {
    Expected<ReadPlan> read = readPlan(planName);
    if (!read) return read.takeFailure();
    const ArchivePlan& plan = read->plan;
    // Compared at 64 bits before the narrowing below: 4294967296 would become 0 there and code the
    // wrong member.
    if (k >= plan.members.size())
        return failureOf("%s: no member %llu (members 0 to %zu)\n", printableName(planName.c_str()).c_str(),
                         static_cast<unsigned long long>(k), plan.members.size() - 1);
    const uint32_t member = uint32_t(k);
    // Comes before the test for a finished file, so a changed source is refused even when the
    // member was already coded from the older contents.
    if (Outcome failure = checkSources(plan, member)) return std::move(*failure);
    const std::string name = memberFileName(planName, member, outputName);
    if (alreadyCoded(read->plan, read->digest, member, name)) {
        std::printf("%s: member %u of %zu, already coded\n", printableName(name.c_str()).c_str(), member,
                    plan.members.size());
        return 0;
    }
    FileInWork out;
    if (Outcome failure = out.create(name, true)) return std::move(*failure);
    std::vector<PartResult> results(plan.members[member].parts.size());
    OutputSink sink;  // what the member says (a transform it could not use) is replayed once it is coded
    const std::atomic<bool> stopping{false};
    const std::string shownArchive = printableName(plan.archiveName.c_str());
    // Plan members count from 0 and failures from 1: running out of memory in member 2 is reported
    // as segment 3.
    if (Outcome failure = guardedMember(member + 1, [&] {
            return codeMember(plan, member, out.file(), sink, results.data(), stopping, shownArchive.c_str());
        }))
        return std::move(*failure);
    sink.replayErrors();
    // checkSources saw the files before the coding; this catches one that changed while it was
    // read. The return drops the work file, so such a member never gets its name.
    for (size_t i = 0; i < results.size(); ++i)
        if (results[i].changed) return changedSincePlan(plan.files[plan.members[member].parts[i].file]);
    MemberRecord record;
    record.member = member;
    record.planDigest = read->digest;
    // The length and digest are taken before the record is appended, so they cover the member
    // alone; memberFileProblem relies on the length plus memberRecordSize being the file's size.
    const off_t length = ftello(out.file());
    if (length < 0 || !digestOfRange(fileno(out.file()), 0, uint64_t(length), record.digest))
        return systemFailureOf(printableName(name.c_str()).c_str(), errorOr(EIO));
    record.length = uint64_t(length);
    const std::string bytes = memberRecordBytes(record);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size())
        return systemFailureOf(printableName(name.c_str()).c_str(), errorOr(EIO));
    if (Outcome failure = out.commit(true)) return std::move(*failure);
    std::printf("%s: member %u of %zu, %llu bytes\n", printableName(name.c_str()).c_str(), member, plan.members.size(),
                static_cast<unsigned long long>(record.length));
    return 0;
}

Expected<int> assembleArchive(const std::string& planName, bool replace) {
    Expected<ReadPlan> read = readPlan(planName);
    if (!read) return read.takeFailure();
    const ArchivePlan& plan = read->plan;
    const std::string shown = printableName(plan.archiveName.c_str());
    struct stat info;
    // Refuses early, before the member files are read through. lstat makes a symbolic link count
    // as existing even when its target is gone. The commit without replace refuses again if a file
    // has appeared meanwhile.
    if (!replace && lstat(plan.archiveName.c_str(), &info) == 0)
        return failureOf("%s: archive exists (use -f to replace it)\n", shown.c_str());
    Expected<std::vector<MemberFile>> members = openMemberFiles(planName, *read);
    if (!members) return members.takeFailure();
    FileInWork out;
    if (Outcome failure = out.create(plan.archiveName, replace)) return std::move(*failure);
    const std::string headerBytes = segmentedHeaderBytes(plan.header);
    if (std::fwrite(headerBytes.data(), 1, headerBytes.size(), out.file()) != headerBytes.size())
        return systemFailureOf(shown.c_str(), errorOr(EIO));
    std::vector<IndexedMember> indexed(members->size());
    std::vector<char> buffer(memberCopyBufferSize);
    uint64_t archiveSize = headerBytes.size();
    for (uint32_t k = 0; k < members->size(); ++k) {
        const MemberFile& member = (*members)[k];
        // Copies record.length bytes, which keeps the member's own record out of the archive, and
        // fills in the index entry from what was copied.
        if (Outcome failure = appendMemberBytes(fileno(member.file.get()), member.record.length, out.file(), buffer,
                                                indexed[k], shown.c_str()))
            return std::move(*failure);
        // A member file could be altered between openMemberFiles and the copy, so the digest of
        // the bytes really copied is compared as well.
        if (indexed[k].digest != member.record.digest)
            return failureOf("member %u: damaged (%s: its bytes do not match its digest)\n%s: no archive assembled\n",
                             k, printableName(memberFileName(planName, k, nullptr).c_str()).c_str(), shown.c_str());
        archiveSize += indexed[k].length;
    }
    if (Outcome failure = writeBoundIndex(out.file(), headerBytes, indexed, shown.c_str())) return std::move(*failure);
    if (Outcome failure = out.commit(replace)) return std::move(*failure);
    // Needed for the printed size alone: with a header of 100 bytes, members of 3000 and 2000 and
    // an index of 80, the line shows 5180.
    archiveSize += uint64_t(boundIndexSize(plan.header.memberCount));
    std::printf("%llu -> %llu; %zu segment%s of %llu bytes\n", static_cast<unsigned long long>(plan.total),
                static_cast<unsigned long long>(archiveSize), members->size(), members->size() == 1 ? "" : "s",
                static_cast<unsigned long long>(plan.header.segmentSize));
    return 0;
}

}  // namespace zerva
