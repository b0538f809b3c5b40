// The driver's file access: reading regular files only, and the check of
// stored names that would reach outside the extraction directory.
#include "driver/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zerva {

std::FILE* openInputFile(const char* name) { return openRegularFile(AT_FDCWD, name); }

void reportOpenFailure(const char* name) {
    if (errno == notRegularFileError)
        reportError("%s: not a regular file\n", name);
    else
        reportSystemError(name);
}

const char* withoutLeadingSlashes(const char* name) {
    while (*name == '/') ++name;
    return name;
}

bool isUnsafePath(const char* name) {
    if (name[0] == '/') return true;
    // Look at each '/'-separated component.
    const char* start = name;
    for (;;) {
        const char* end = std::strchr(start, '/');
        const size_t length = end ? size_t(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') return true;
        if (!end) return false;
        start = end + 1;
    }
}

}  // namespace zerva
