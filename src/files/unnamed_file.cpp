// Unnamed temporary files: O_TMPFILE where the file system has it, the C
// library's anonymous temporary file otherwise.
#include "files/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace zerva {

int openUnnamedFile(int directory, mode_t mode, bool elsewhere) {
    const int fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || !elsewhere || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT))
        return fd;
    std::FILE* anonymous = openTemporaryFile();
    if (!anonymous) return -1;
    const int copy = fcntl(fileno(anonymous), F_DUPFD_CLOEXEC, 0);
    const int cause = errno;
    std::fclose(anonymous);
    errno = cause;
    return copy;
}

}  // namespace zerva

namespace zerva {

bool nameUnnamedFile(int fd, int directory, const std::string& name) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, path.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace zerva
