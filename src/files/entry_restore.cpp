// Restoring metadata with the calls that act on what is already open or on
// a link itself (fchown, fchmod, futimens; fchownat and utimensat with
// AT_SYMLINK_NOFOLLOW), so that no name is looked up again on the way.
#include "files/entry_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/archive_header.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

constexpr mode_t privilegedBits = 07777;  // with setuid, setgid and sticky
constexpr mode_t ordinaryBits = 01777;    // setuid and setgid dropped
constexpr uint32_t nanosecondsPerSecond = 1000000000;
// The id that fchown reads as "leave it as it is": stored, it cannot be set.
constexpr uint32_t unchangedId = 0xffffffffu;

// A stored time the kernel would take as one of its markers (now, omit) or
// refuse is not restored: the file would silently get another time.
bool timeCanBeRestored(const EntryMetadata& metadata) { return metadata.nanoseconds < nanosecondsPerSecond; }

bool ownerCanBeRestored(const EntryMetadata& metadata) {
    return metadata.uid != unchangedId && metadata.gid != unchangedId;
}

struct timespec storedTime(const EntryMetadata& metadata) {
    struct timespec time;
    time.tv_sec = time_t(metadata.seconds);
    time.tv_nsec = long(metadata.nanoseconds);
    return time;
}

// The access time of now and the stored modification time.
void timesOf(const EntryMetadata& metadata, struct timespec times[2]) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = storedTime(metadata);
}

size_t depthOf(const std::string& name) { return size_t(std::count(name.begin(), name.end(), '/')); }

}  // namespace

RestoreRules rulesOfThisProcess() {
    RestoreRules rules;
    rules.privileged = geteuid() == 0;
    rules.umask = umask(0);
    umask(rules.umask);
    return rules;
}

mode_t restoredMode(uint32_t storedMode, const RestoreRules& rules) {
    if (rules.privileged) return mode_t(storedMode) & privilegedBits;
    return mode_t(storedMode) & ordinaryBits & ~rules.umask;
}

bool applyMetadata(int descriptor, const EntryMetadata& metadata, const RestoreRules& rules) {
    int failure = 0;
    mode_t mode = restoredMode(metadata.mode, rules);
    // Owner first: changing it clears setuid and setgid.
    if (rules.privileged && !ownerCanBeRestored(metadata)) {
        failure = EINVAL;
        mode &= ~mode_t(S_ISUID | S_ISGID);
    } else if (rules.privileged && fchown(descriptor, uid_t(metadata.uid), gid_t(metadata.gid)) != 0) {
        failure = errno;
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    if (fchmod(descriptor, mode) != 0 && failure == 0) failure = errno;
    struct timespec times[2];
    timesOf(metadata, times);
    if (!timeCanBeRestored(metadata)) {
        if (failure == 0) failure = EINVAL;
    } else if (futimens(descriptor, times) != 0 && failure == 0) {
        failure = errno;
    }
    errno = failure;
    return failure == 0;
}

bool makeLink(const ExtractionTarget& target, const std::string& linkTarget) {
    return symlinkat(linkTarget.c_str(), target.directory, target.leaf.c_str()) == 0;
}

bool restoreLinkMetadata(const ExtractionTarget& target, const EntryMetadata& metadata, const RestoreRules& rules) {
    const char* leaf = target.leaf.c_str();
    int failure = 0;
    if (rules.privileged && !ownerCanBeRestored(metadata))
        failure = EINVAL;
    else if (rules.privileged &&
             fchownat(target.directory, leaf, uid_t(metadata.uid), gid_t(metadata.gid), AT_SYMLINK_NOFOLLOW) != 0)
        failure = errno;
    struct timespec times[2];
    timesOf(metadata, times);
    if (!timeCanBeRestored(metadata)) {
        if (failure == 0) failure = EINVAL;
    } else if (utimensat(target.directory, leaf, times, AT_SYMLINK_NOFOLLOW) != 0 && failure == 0) {
        failure = errno;
    }
    errno = failure;
    return failure == 0;
}

void PendingDirectories::add(const std::string& name, const EntryMetadata& metadata) {
    pending_.push_back({name, metadata, depthOf(name)});
}

bool PendingDirectories::applyAll(int base, const RestoreRules& rules) {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.depth > b.depth; });
    bool allApplied = true;
    for (const Pending& directory : pending_) {
        ExtractionTarget target;
        int opened = -1;
        if (openExtractionTarget(base, directory.name.c_str(), target) == TargetFailure::none)
            opened = openat(target.directory, target.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool applied = opened >= 0 && applyMetadata(opened, directory.metadata, rules);
        if (!applied) {
            reportError("%s: mode and time not restored: %s\n", printableName(directory.name.c_str()).c_str(),
                        std::strerror(errno));
            allApplied = false;
        }
        if (opened >= 0) close(opened);
    }
    pending_.clear();
    return allApplied;
}

}  // namespace zerva
