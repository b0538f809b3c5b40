// POSIX side of the driver's file access: fstat to refuse what is not a regular file,
// O_EXCL | O_NOFOLLOW so that creation never replaces or follows anything.
#include "driver/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace zerva {

std::FILE* openInputFile(const char* name) {
    // O_NONBLOCK so that opening a named pipe does not wait for a writer;
    // only regular files are read (a pipe or a device has no size to store
    // and may never end).
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    int refusal = 0;
    if (fstat(fd, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = notRegularFileError;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refusal = errno;
    if (refusal != 0) {
        close(fd);
        errno = refusal;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

void reportOpenFailure(const char* name) {
    if (errno == notRegularFileError)
        reportError("%s: not a regular file\n", name);
    else
        reportSystemError(name);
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
