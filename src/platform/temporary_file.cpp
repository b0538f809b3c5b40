// Temporary files: TMPDIR read once per call and nowhere else, unnamed files
// made with O_TMPFILE or under a random name removed at once, and the random
// names, from getrandom (the clock, process and thread where it has nothing).
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zerva {

namespace {

constexpr char defaultTemporaryDirectory[] = "/tmp";
constexpr char fallbackNamePrefix[] = ".zerva-scratch-";
constexpr int fallbackNameLetters = 6;
constexpr int fallbackAttempts = 100;
constexpr char nameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr uint64_t nameLetterCount = sizeof nameLetters - 1;

uint64_t randomBits() {
    uint64_t x = 0;
    if (getrandom(&x, sizeof x, GRND_NONBLOCK) == ssize_t(sizeof x)) return x;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    x = (uint64_t(now.tv_nsec) << 20) ^ uint64_t(now.tv_sec) ^ (uint64_t(getpid()) << 40) ^
        (uint64_t(syscall(SYS_gettid)) << 24);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    return x;
}

// A file under a fresh name in `directory`, removed again at once.
int openNamedThenRemoved(int directory, mode_t mode) {
    for (int attempt = 0; attempt < fallbackAttempts; ++attempt) {
        const std::string name = fallbackNamePrefix + randomNameSuffix(fallbackNameLetters);
        const int fd = openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            unlinkat(directory, name.c_str(), 0);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string temporaryDirectory() {
    const char* chosen = std::getenv("TMPDIR");
    return chosen && chosen[0] != '\0' ? std::string(chosen) : std::string(defaultTemporaryDirectory);
}

std::string scratchFilePlace() { return "scratch file in " + temporaryDirectory(); }

int openUnnamedFile(int directory, mode_t mode, UnnamedFallback fallback) {
    const int fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0 || fallback == UnnamedFallback::none) return fd;
    // A file system without unnamed files; where nothing can be made at
    // all, the named attempt says why.
    return openNamedThenRemoved(directory, mode);
}

std::FILE* openTemporaryFile() {
    const std::string place = temporaryDirectory();
    const int directory = open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return nullptr;
    const int fd = openUnnamedFile(directory);
    int cause = errno;
    close(directory);
    std::FILE* f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (fd >= 0 && !f) {
        cause = errno;
        close(fd);
    }
    errno = cause;
    return f;
}

std::string randomNameSuffix(int count) {
    constexpr int lettersPerDraw = 10;  // 62^10 < 2^64
    uint64_t x = 0;
    std::string suffix;
    for (int i = 0; i < count; ++i) {
        if (i % lettersPerDraw == 0) x = randomBits();
        suffix.push_back(nameLetters[x % nameLetterCount]);
        x /= nameLetterCount;
    }
    return suffix;
}

}  // namespace zerva
