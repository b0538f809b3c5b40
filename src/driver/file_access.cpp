// POSIX side of the driver's file access: fstat to refuse directories,
// O_EXCL | O_NOFOLLOW so that creation never replaces or follows anything.
#include "driver/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zerva {

std::FILE* openInputFile(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    struct stat info;
    if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

namespace {
std::FILE* streamOnDescriptor(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
}  // namespace

std::FILE* createNewFile(const char* name, bool readable) {
    const int access = readable ? O_RDWR : O_WRONLY;
    int fd = open(name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return streamOnDescriptor(fd, readable ? "w+b" : "wb");
}

std::FILE* openForUpdate(const char* name) {
    int fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    return streamOnDescriptor(fd, "r+b");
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

bool passesThroughSymbolicLink(const char* name) {
    std::string prefix;
    for (const char* p = name; *p; ++p) {
        if (*p == '/' && !prefix.empty()) {
            struct stat info;
            if (lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
        }
        prefix.push_back(*p);
    }
    return false;
}

}  // namespace zerva
