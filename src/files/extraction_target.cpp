// Walking a stored name with openat: O_DIRECTORY | O_NOFOLLOW for each
// directory, mkdirat for one that is missing, fstatat to tell a symbolic
// link from anything else that is not a directory.
#include "files/extraction_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zerva {

namespace {

constexpr mode_t newDirectoryMode = 0777;  // less the umask

std::vector<std::string> componentsOf(const char* name) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        } else {
            part.push_back(*p);
        }
    }
    return parts;
}

// True when the last component is empty or "." ("dir/", "dir/.", "."):
// the name is that of a directory, not of a file.
bool namesADirectory(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    return std::strcmp(last, "") == 0 || std::strcmp(last, ".") == 0;
}

int openDirectoryBelow(int parent, const std::string& name) {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isSymbolicLink(int parent, const std::string& name) {
    struct stat info;
    return fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The directory `name` below `parent`, made when it is missing (also when
// another process makes it at the same moment).
TargetFailure enterDirectory(int parent, const std::string& name, int& opened) {
    opened = openDirectoryBelow(parent, name);
    if (opened < 0 && errno == ENOENT) {
        if (mkdirat(parent, name.c_str(), newDirectoryMode) != 0 && errno != EEXIST) return TargetFailure::system;
        opened = openDirectoryBelow(parent, name);
    }
    if (opened >= 0) return TargetFailure::none;
    const int cause = errno;
    if ((cause == ELOOP || cause == ENOTDIR) && isSymbolicLink(parent, name)) return TargetFailure::throughLink;
    errno = cause;
    return TargetFailure::system;
}

}  // namespace

ExtractionTarget::~ExtractionTarget() {
    if (owned) close(directory);
}

TargetFailure openExtractionTarget(int base, const char* storedName, ExtractionTarget& target) {
    if (storedName[0] == '\0' || namesADirectory(storedName)) {
        errno = storedName[0] == '\0' ? ENOENT : EISDIR;
        return TargetFailure::system;
    }
    std::vector<std::string> parts = componentsOf(storedName);
    target.directory = base;
    target.owned = false;
    target.leaf = parts.back();
    parts.pop_back();
    // Said at once: the file is written under a shorter temporary name and
    // would fail only at the end.
    if (target.leaf.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return TargetFailure::system;
    }
    for (const std::string& part : parts) {
        int next = -1;
        const TargetFailure failure = enterDirectory(target.directory, part, next);
        if (failure != TargetFailure::none) {
            const int cause = errno;
            if (target.owned) close(target.directory);
            target.directory = -1;
            target.owned = false;
            errno = cause;
            return failure;
        }
        if (target.owned) close(target.directory);
        target.directory = next;
        target.owned = true;
    }
    return TargetFailure::none;
}

bool targetNameTaken(const ExtractionTarget& target) {
    struct stat info;
    return fstatat(target.directory, target.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace zerva
