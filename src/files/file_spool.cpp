// The spool's unnamed file (openUnnamedFile), copies out of it with pread,
// and the writing out of a spooled file through the same steps as a new
// file from an archive file: the extraction walk, a file in work, its
// metadata on the open file, the rename that never replaces anything.
#include "files/file_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/extraction_target.h"
#include "files/file_access.h"
#include "files/file_destination.h"
#include "platform/temporary_file.h"
#include "files/work_file.h"
#include "platform/platform.h"

namespace zerva {

namespace {

constexpr size_t copyBlock = size_t(1) << 16;

// The target of a spooled file; false, with the reason said, when the file
// cannot come out there.
bool reachTarget(int base, const char* name, const char* shown, ExtractionTarget& target) {
    const TargetFailure failure =
        isUnsafePath(name) ? TargetFailure::throughLink : openExtractionTarget(base, name, target);
    if (failure == TargetFailure::throughLink) reportError("%s: unsafe path\n", shown);
    if (failure == TargetFailure::system) reportSystemError(shown);
    if (failure != TargetFailure::none) return false;
    if (!targetNameTaken(target)) return true;
    errno = EEXIST;
    reportSystemError(shown);
    return false;
}

}  // namespace

FileSpool::~FileSpool() {
    if (stream_) std::fclose(stream_);
}

std::FILE* FileSpool::stream(int directory) {
    if (stream_) return stream_;
    const int fd = openUnnamedFile(directory);
    if (fd < 0) return nullptr;
    stream_ = fdopen(fd, "w+b");
    if (!stream_) {
        const int cause = errno;
        close(fd);
        errno = cause;
    }
    return stream_;
}

int64_t FileSpool::end() const { return stream_ ? int64_t(ftello(stream_)) : 0; }

void FileSpool::clearError() {
    if (!stream_) return;
    clearerr(stream_);
    fseeko(stream_, 0, SEEK_END);
}

bool FileSpool::copyTo(std::FILE* output, int64_t start, int64_t length, uint64_t& digest) const {
    ContentDigest copied;
    digest = copied.value();
    if (length == 0) return true;
    if (!stream_ || std::fflush(stream_) != 0) {
        if (!stream_) errno = EBADF;
        return false;
    }
    std::vector<char> block(copyBlock);
    const int fd = fileno(stream_);
    for (int64_t done = 0; done < length;) {
        const size_t wanted = size_t(std::min<int64_t>(int64_t(copyBlock), length - done));
        const ssize_t got = pread(fd, block.data(), wanted, off_t(start + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the spool is shorter than what was written to it
            return false;
        }
        copied.add(reinterpret_cast<const uint8_t*>(block.data()), size_t(got));
        if (std::fwrite(block.data(), 1, size_t(got), output) != size_t(got)) return false;
        done += got;
    }
    digest = copied.value();
    return true;
}

void FileSpool::release(int64_t start, int64_t length) const {
    if (stream_ && length > 0)
        fallocate(fileno(stream_), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(start), off_t(length));
}

bool writeOutSpooledFile(int base, const char* name, const char* shown, const FileSpool& spool,
                         const SpooledBytes& bytes, const EntryMetadata* metadata, const RestoreRules& rules,
                         bool& metadataRestored) {
    metadataRestored = false;
    ExtractionTarget target;
    if (!reachTarget(base, name, shown, target)) return false;
    WorkFile work;
    std::FILE* output = createWorkFile(target.directory, target.leaf, false, work);
    if (!output) {
        reportSystemError(shown);
        return false;
    }
    // Every byte is written out before the time is set, which a later
    // write would move.
    uint64_t copied = 0;
    bool written = spool.copyTo(output, bytes.start, bytes.length, copied) && std::fflush(output) == 0;
    if (written && copied != bytes.digest) {
        written = false;
        errno = EIO;  // the spool did not give back what was written to it
    }
    int cause = written ? 0 : errno;
    OutputSink direct(OutputSink::Kind::direct);
    metadataRestored = !written || !metadata || restoreFileMetadata(fileno(output), *metadata, rules, shown, direct);
    const bool closed = std::fclose(output) == 0;
    if (written && !closed) cause = errno;
    written = written && closed;
    if (written && commitWorkFile(work)) return true;
    if (written) cause = errno;  // commitWorkFile has removed the file
    if (isInWork(work)) discardWorkFile(work);
    errno = cause;
    reportSystemError(shown);
    metadataRestored = false;
    return false;
}

}  // namespace zerva
