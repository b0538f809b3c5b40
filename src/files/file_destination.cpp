// The destination of an extracted file: the checks run in the order that
// keeps a user's files safe (the name's safety, then an existing file to
// compare, then the walk that makes the file's directories), and the
// keeping of a new file: its metadata set on the open file, then the
// atomic rename that never replaces anything.
#include "files/file_destination.h"
#include "files/sparse_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/file_access.h"
#include "framework/stream_filter.h"
#include "platform/platform.h"
#include "framework/verdict_words.h"

namespace zerva {

FileDestination::~FileDestination() {
    if (existing) std::fclose(existing);
    if (output) std::fclose(output);
    if (isInWork(work)) discardWorkFile(work);
}

namespace {

enum class Replacement { none, made, refused };

// The target let go of, for the walk of a destination that is no
// replacement.
Replacement noReplacement(ExtractionTarget& target) {
    if (target.owned) close(target.directory);
    target.directory = -1;
    target.owned = false;
    return Replacement::none;
}

// --overwrite: a regular file of the name, reached without following a
// link, gets a new file in work beside it.
Replacement prepareReplacement(int base, const char* name, const char* shown, FileDestination& destination,
                               OutputSink& sink) {
    if (openExtractionTarget(base, name, destination.target) != TargetFailure::none)
        return noReplacement(destination.target);
    struct stat info;
    const int directory = destination.target.directory;
    const char* leaf = destination.target.leaf.c_str();
    if (fstatat(directory, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) return noReplacement(destination.target);
    if (S_ISLNK(info.st_mode)) {
        sink.reportError("%s: symbolic link, not replaced\n", shown);
        return Replacement::refused;
    }
    if (!S_ISREG(info.st_mode)) return noReplacement(destination.target);
    const int existing = openat(directory, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    destination.existing = existing >= 0 ? fdopen(existing, "rb") : nullptr;
    if (!destination.existing) {
        if (existing >= 0) close(existing);
        sink.reportSystemError(shown);
        return Replacement::refused;
    }
    destination.output = createWorkFile(directory, destination.target.leaf, true, destination.work);
    if (!destination.output) {
        sink.reportSystemError(shown);
        return Replacement::refused;
    }
    destination.kind = DestinationKind::create;
    destination.replacing = true;
    return Replacement::made;
}

// True when the two files hold the same bytes (both read from their start).
bool sameContents(std::FILE* a, std::FILE* b) {
    if (std::fseek(a, 0, SEEK_SET) != 0 || std::fseek(b, 0, SEEK_SET) != 0) return false;
    constexpr size_t blockSize = 65536;
    std::vector<char> left(blockSize), right(blockSize);
    for (;;) {
        const size_t n = std::fread(left.data(), 1, blockSize, a);
        const size_t m = std::fread(right.data(), 1, blockSize, b);
        if (n != m || std::memcmp(left.data(), right.data(), n) != 0) return false;
        if (n < blockSize) return !std::ferror(a) && !std::ferror(b);
    }
}

// The line of a file that replaced the one there: "replaced", with what
// the extracted verdict adds ("replaced, not checked").
std::string replacedVerdict(const std::string& verdict) {
    const std::string extracted = "extracted";
    if (verdict.compare(0, extracted.size(), extracted) != 0) return verdict;
    if (verdict == extractedWord) return replacedWord;
    return "replaced" + verdict.substr(extracted.size());
}

}  // namespace

void findDestination(int base, const char* name, const char* shown, FileDestination& destination,
                     OutputSink& sink, bool later, bool overwrite) {
    destination.kind = DestinationKind::skip;
    if (isUnsafePath(name)) {
        sink.reportError("%s: unsafe path\n", shown);
        return;
    }
    if (overwrite && !later) {
        const Replacement replacement = prepareReplacement(base, name, shown, destination, sink);
        if (replacement != Replacement::none) return;
    }
    // An existing file is compared (through symbolic links, as the user
    // made them), never overwritten.
    destination.existing = openRegularFile(base, name);
    if (destination.existing) {
        destination.kind = DestinationKind::compare;
        return;
    }
    const int compareError = errno;
    if (later && compareError == ENOENT) {
        destination.kind = DestinationKind::later;
        return;
    }
    // A new file is made only inside the tree: its directories are reached
    // (or made) without following a symbolic link.
    const TargetFailure failure = openExtractionTarget(base, name, destination.target);
    if (failure == TargetFailure::throughLink) sink.reportError("%s: unsafe path\n", shown);
    if (failure == TargetFailure::system) sink.reportSystemError(shown);
    if (failure != TargetFailure::none) return;
    if (targetNameTaken(destination.target)) {
        // Something is there that cannot be compared: the reason it could
        // not be read (no permission, a directory, a pipe), or for a
        // dangling link that the name is taken.
        errno = compareError == ENOENT ? EEXIST : compareError;
        reportOpenFailure(shown, sink);
        return;
    }
    if (later) {
        destination.kind = DestinationKind::later;
        return;
    }
    destination.output = createWorkFile(destination.target.directory, destination.target.leaf, false, destination.work);
    if (!destination.output) {
        sink.reportSystemError(shown);
        return;
    }
    destination.kind = DestinationKind::create;
}


std::string extractedVerdict(bool changedWhileStored, bool unchecked, bool nameUnchecked) {
    if (changedWhileStored) return std::string("extracted, but ") + StreamFilter::changedWhileStoredText;
    if (unchecked) return "extracted, not checked";
    return nameUnchecked ? std::string("extracted, but ") + nameNotCheckedText : extractedWord;
}

bool restoreFileMetadata(int descriptor, const EntryMetadata& metadata, const RestoreRules& rules, const char* shown,
                         OutputSink& sink) {
    if (descriptor >= 0 && applyMetadata(descriptor, metadata, rules)) return true;
    sink.reportError("%s: mode, owner or time not restored: %s\n", shown, std::strerror(errno));
    return false;
}

bool keepNewFile(FileDestination& destination, bool sound, const EntryMetadata* metadata, const RestoreRules& rules,
                 const char* shown, const std::string& verdict, OutputSink& sink) {
    std::FILE* output = destination.output;
    destination.output = nullptr;
    if (!sound) {
        std::fclose(output);
        discardWorkFile(destination.work);
        return false;
    }
    const bool replacing = destination.replacing;
    if (replacing && std::fflush(output) == 0 && sameContents(output, destination.existing)) {
        std::fclose(output);
        discardWorkFile(destination.work);
        sink.print("%s\n", identicalWord);
        return true;
    }
    // Every byte is written out before the time is set, which a later
    // write (or a hole punched) would move.
    bool written = std::fflush(output) == 0;
    if (written && destination.hadHoles) written = leaveZeroBlocksAsHoles(fileno(output));
    const bool restored = !written || !metadata || restoreFileMetadata(fileno(output), *metadata, rules, shown, sink);
    written = std::fclose(output) == 0 && written;
    if (written && (replacing ? commitWorkFileReplacing(destination.work) : commitWorkFile(destination.work))) {
        sink.print("%s\n", replacing ? replacedVerdict(verdict).c_str() : verdict.c_str());
        return restored;
    }
    sink.reportSystemError(shown);  // commitWorkFile has removed the file
    sink.print("%s\n", skippedWord);
    if (isInWork(destination.work)) discardWorkFile(destination.work);
    return false;
}

}  // namespace zerva
