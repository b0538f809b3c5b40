// The walk of a given directory: each directory is opened relative to its
// parent with O_NOFOLLOW, its names are read whole and sorted, and each
// entry is looked at with fstatat(AT_SYMLINK_NOFOLLOW), so that a link met
// on the way is stored as a link and never walked into.
#include "files/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "format/archive_header.h"
#include "platform/platform.h"
#include "platform/printable_name.h"

namespace zerva {

namespace {

void reportLeftOut(WalkedNames& walked, const std::string& name) {
    reportSystemError(printableName(name.c_str()).c_str());
    walked.everyEntryTaken = false;
}

void reportNameCannotBeStored(WalkedNames& walked, const std::string& name) {
    reportError("%s: name cannot be stored\n", printableName(name.c_str()).c_str());
    walked.everyEntryTaken = false;
}

bool isExcluded(const ExcludedFile& excluded, const struct stat& info) {
    return excluded.set && info.st_dev == excluded.device && info.st_ino == excluded.inode;
}

// The names in the open directory, without "." and "..", in bytewise
// order; false with errno set when they cannot be read.
bool namesIn(int directory, std::vector<std::string>& names) {
    const int listing = dup(directory);
    if (listing < 0) return false;
    DIR* stream = fdopendir(listing);
    if (!stream) {
        const int cause = errno;
        close(listing);
        errno = cause;
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int cause = errno;
    closedir(stream);
    errno = cause;
    if (cause != 0) return false;
    std::sort(names.begin(), names.end());  // char_traits<char> compares bytes as unsigned
    return true;
}

ExtraEntry directoryEntry(const std::string& name, const struct stat& info) {
    ExtraEntry entry;
    entry.kind = directoryEntryKind;
    entry.entry = entryMetadataOf(info);
    entry.name = name;
    return entry;
}

class TreeWalk {
public:
    TreeWalk(WalkedNames& walked, const ExcludedFile& excluded) : walked_(walked), excluded_(excluded) {}

    // The open directory `directory` (owned), stored as `name`: its entry,
    // then everything below it.
    void walkDirectory(int directory, const std::string& name) {
        struct stat info;
        if (fstat(directory, &info) != 0) {
            reportLeftOut(walked_, name);
            close(directory);
            return;
        }
        std::vector<std::string> names;
        if (!namesIn(directory, names)) {
            reportLeftOut(walked_, name);
            close(directory);
            return;
        }
        walked_.extras.push_back(directoryEntry(name, info));
        for (const std::string& leaf : names) visit(directory, leaf, joinedName(name, leaf));
        close(directory);
    }

private:
    void visit(int directory, const std::string& leaf, const std::string& name) {
        struct stat info;
        if (fstatat(directory, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            reportLeftOut(walked_, name);
            return;
        }
        if (isExcluded(excluded_, info)) return;
        if (S_ISREG(info.st_mode)) {
            walked_.files.push_back(name);  // its header line checks the name
        } else if (S_ISLNK(info.st_mode)) {
            visitLink(directory, leaf, name, info);
        } else if (S_ISDIR(info.st_mode)) {
            if (!extraNameCanBeStored(name)) {
                reportNameCannotBeStored(walked_, name);
                return;
            }
            const int below = openat(directory, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                reportLeftOut(walked_, name);
                return;
            }
            walkDirectory(below, name);
        } else {
            // Sockets, pipes and devices have no contents to keep; tar
            // passes over them the same way.
            reportError("%s: special file not stored\n", printableName(name.c_str()).c_str());
        }
    }

    void visitLink(int directory, const std::string& leaf, const std::string& name, const struct stat& info) {
        if (!extraNameCanBeStored(name)) {
            reportNameCannotBeStored(walked_, name);
            return;
        }
        char target[maxLinkTargetLength + 2];
        const ssize_t length = readlinkat(directory, leaf.c_str(), target, sizeof target);
        if (length < 0) {
            reportLeftOut(walked_, name);
            return;
        }
        if (size_t(length) > maxLinkTargetLength) {
            reportError("%s: link target too long to be stored\n", printableName(name.c_str()).c_str());
            walked_.everyEntryTaken = false;
            return;
        }
        ExtraEntry entry;
        entry.kind = linkEntryKind;
        entry.entry = entryMetadataOf(info);
        entry.name = name;
        entry.target.assign(target, size_t(length));
        walked_.extras.push_back(std::move(entry));
    }

    WalkedNames& walked_;
    const ExcludedFile& excluded_;
};

// The stored name of a given directory: without the trailing slashes
// (one '/' is kept for the root).
std::string directoryName(const std::string& given) {
    size_t end = given.size();
    while (end > 1 && given[end - 1] == '/') --end;
    return given.substr(0, end);
}

}  // namespace

std::string joinedName(const std::string& directory, const std::string& leaf) {
    if (!directory.empty() && directory.back() == '/') return directory + leaf;
    return directory + "/" + leaf;
}

WalkedNames walkNames(const std::vector<std::string>& given, const ExcludedFile& excluded) {
    WalkedNames walked;
    TreeWalk walk(walked, excluded);
    for (const std::string& name : given) {
        // A given name is followed; only a directory is walked.  Anything
        // else, also a name that cannot be looked at, is the header line's
        // to store or report.
        struct stat info;
        if (name.find('\0') != std::string::npos || stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            walked.files.push_back(name);
            continue;
        }
        const std::string stored = directoryName(name);
        if (!extraNameCanBeStored(stored)) {
            reportNameCannotBeStored(walked, stored);
            continue;
        }
        const int directory = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
            reportLeftOut(walked, name);
            continue;
        }
        walk.walkDirectory(directory, stored);
    }
    return walked;
}

}  // namespace zerva
