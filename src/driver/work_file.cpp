// The file in work, kept where a signal handler can reach it: a directory
// descriptor and a temporary name copied in beforehand, so that removing it
// takes nothing but unlinkat.  Names are ".NAME.zerva-XXXXXX", made with
// O_EXCL, and moved into place with renameat2(RENAME_NOREPLACE) (or
// linkat and unlinkat where a file system lacks it, or a check and renameat
// where it has no hard links either).
#include "driver/work_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zerva {

namespace {

constexpr const char* temporaryMark = ".zerva-";
constexpr int randomLetters = 6;
// The part of a long final name that goes into the temporary name, so that
// the whole stays within one component's length.
constexpr size_t namePartLimit = NAME_MAX - 1 - 7 - randomLetters;
constexpr int creationAttempts = 100;

// What the signal handler and the exit handler remove.  `active` is set
// only after the name is complete and cleared before it changes.
struct FileInWork {
    volatile sig_atomic_t active = 0;
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
FileInWork inWork;

void removeFileInWork() {
    if (inWork.active) unlinkat(inWork.directory, inWork.name, 0);
    inWork.active = 0;
}

extern "C" void removeFileInWorkAndDie(int signalNumber) {
    if (inWork.active) unlinkat(inWork.directory, inWork.name, 0);
    // The handler was installed with SA_RESETHAND and SA_NODEFER: this ends
    // the program with the default action of the signal.
    raise(signalNumber);
}

void catchUnlessIgnored(int signalNumber) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeFileInWorkAndDie;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signalNumber, &action, nullptr);
}

constexpr int caughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the caught signals back while the file in work changes, so that the
// handler never sees a name that is not (or no longer) this run's file.
class CaughtSignalsHeld {
public:
    CaughtSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : caughtSignals) sigaddset(&held, signalNumber);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~CaughtSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    CaughtSignalsHeld(const CaughtSignalsHeld&) = delete;
    CaughtSignalsHeld& operator=(const CaughtSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

void track(const WorkFile& work) {
    inWork.active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    inWork.directory = work.directory;
    std::memcpy(inWork.name, work.temporaryName.c_str(), work.temporaryName.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    inWork.active = 1;
}

void untrack() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    inWork.active = 0;
}

// Six letters and digits, different from call to call and from process to
// process (O_EXCL decides in the end).
std::string randomSuffix() {
    static uint64_t state = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state += (uint64_t(now.tv_nsec) << 20) ^ uint64_t(now.tv_sec) ^ (uint64_t(getpid()) << 40) ^ 0x9e3779b97f4a7c15u;
    uint64_t x = state;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < randomLetters; ++i) {
        suffix.push_back(letters[x % 62]);
        x /= 62;
    }
    return suffix;
}

std::string temporaryNameFor(const std::string& finalName) {
    return "." + finalName.substr(0, namePartLimit) + temporaryMark + randomSuffix();
}

bool renameWithoutReplacing(int directory, const char* from, const char* to) {
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses an
    // existing name just as atomically.
    if (linkat(directory, from, directory, to, 0) == 0) {
        unlinkat(directory, from, 0);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Nor hard links (FAT): look, then rename; only a name taken in the
    // moment between the two could still be replaced.
    struct stat info;
    if (fstatat(directory, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(directory, from, directory, to) == 0;
}

}  // namespace

void installWorkFileCleanup() {
    std::atexit(removeFileInWork);
    for (int signalNumber : caughtSignals) catchUnlessIgnored(signalNumber);
    signal(SIGXFSZ, SIG_IGN);
}

std::FILE* createWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work) {
    const int access = readable ? O_RDWR : O_WRONLY;
    work.directory = directory;
    work.finalName = finalName;
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        work.temporaryName = temporaryNameFor(finalName);
        int fd = -1;
        {
            const CaughtSignalsHeld held;
            fd =
                openat(directory, work.temporaryName.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) track(work);
        }
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return nullptr;
        std::FILE* f = fdopen(fd, readable ? "w+b" : "wb");
        if (!f) {
            const int cause = errno;
            close(fd);
            discardWorkFile(work);
            errno = cause;
        }
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

bool commitWorkFile(WorkFile& work) {
    bool moved = false;
    int cause = 0;
    {
        const CaughtSignalsHeld held;
        moved = renameWithoutReplacing(work.directory, work.temporaryName.c_str(), work.finalName.c_str());
        cause = errno;
        if (moved) untrack();
    }
    if (moved) return true;
    discardWorkFile(work);
    errno = cause;
    return false;
}

void discardWorkFile(WorkFile& work) {
    const CaughtSignalsHeld held;
    unlinkat(work.directory, work.temporaryName.c_str(), 0);
    untrack();
}

}  // namespace zerva
