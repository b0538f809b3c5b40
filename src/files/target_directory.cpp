// Opening, and making when missing, the directory given with -C: each
// missing component made in turn, so that "-C new/deeper" needs nothing
// made by hand.
#include "files/target_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/printable_name.h"

namespace zerva {

namespace {

Failure targetFailure(const char* name, int error) {
    return systemFailureOf(("-C " + printableName(name)).c_str(), error);
}

// mkdir -p: every missing directory on the way to `name`.
bool makeDirectoryPath(const std::string& name) {
    for (size_t slash = name.find('/', 1);; slash = name.find('/', slash + 1)) {
        const std::string part = name.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

Expected<int> openTargetDirectory(const char* name, bool makeMissing, bool& made) {
    made = false;
    int directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 && errno == ENOENT && makeMissing) {
        if (!makeDirectoryPath(name)) return targetFailure(name, errno);
        made = true;
        directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (directory < 0) return targetFailure(name, errno);
    return directory;
}

}  // namespace zerva
