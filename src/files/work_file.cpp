// Files in work.  An unnamed file is made with O_TMPFILE and linked under its
// final name with linkat, which refuses an existing name; it needs a second
// descriptor, kept to link it by after its stream is closed.  A named file
// (".NAME.zerva-XXXXXX", O_EXCL) is kept in a small table that the exit and
// signal handlers read, a directory descriptor and a name copied in
// beforehand, so that removing it takes nothing but unlinkat; it is moved
// into place with renameat2(RENAME_NOREPLACE) (or linkat and unlinkat where
// a file system lacks it, or a check and renameat where it has no hard links
// either).
#include "files/work_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/failure.h"
#include "platform/platform.h"
#include "platform/temporary_file.h"

namespace zerva {

namespace {

constexpr const char* temporaryMark = ".zerva-";
constexpr int randomLetters = 6;
// The part of a long final name that goes into the temporary name, so that
// the whole stays within one component's length.
constexpr size_t namePartLimit = NAME_MAX - 1 - 7 - randomLetters;
constexpr int creationAttempts = 100;

// ---- The table of named files in work ----

// A slot's life: free, then claimed while its name is filled in, then named
// (the handlers may remove the file), then free again; a handler takes a
// named slot to removing, and the process ends after that.
enum SlotState : int { slotFree, slotClaimed, slotNamed, slotRemoving };

struct NamedFileSlot {
    std::atomic<int> state{slotFree};
    int directory = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free slots");

// A new archive and one extracted file per stream: room for many streams.
// The table is the process's own, since the exit and signal handlers can
// reach nothing else; it, the caught signals and the flag that the handlers
// are installed are the only state of the files layer that outlives a run.
constexpr int namedFileSlots = 64;
NamedFileSlot namedFiles[namedFileSlots];

// Removes every named file in work.  Safe in a signal handler: atomics and
// unlinkat only.
void removeNamedFiles() {
    for (NamedFileSlot& slot : namedFiles) {
        int expected = slotNamed;
        if (slot.state.compare_exchange_strong(expected, slotRemoving)) unlinkat(slot.directory, slot.name, 0);
    }
}

// A slot for the name, claimed and filled in; -1 when every slot is taken.
int trackNamedFile(int directory, const std::string& name) {
    for (int i = 0; i < namedFileSlots; ++i) {
        int expected = slotFree;
        if (!namedFiles[i].state.compare_exchange_strong(expected, slotClaimed)) continue;
        namedFiles[i].directory = directory;
        std::memcpy(namedFiles[i].name, name.c_str(), name.size() + 1);
        namedFiles[i].state.store(slotNamed);
        return i;
    }
    return -1;
}

// The slot is free again, unless a handler is removing its file (the
// process is ending then).
void untrackNamedFile(int slot) {
    if (slot < 0) return;
    int expected = slotNamed;
    namedFiles[slot].state.compare_exchange_strong(expected, slotFree);
}

// ---- Signals ----

// Signals whose default action ends the process and that a program may
// catch, besides the real-time ones.  SIGXFSZ is ignored instead.
constexpr int endingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGPROF, SIGIO,  SIGPWR, SIGSYS,  SIGVTALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signals given to the handler (set once, with the handlers); held
// while a file in work changes.
sigset_t caughtSignals;

extern "C" void removeNamedFilesAndDie(int signalNumber) {
    removeNamedFiles();
    // The handler was installed with SA_RESETHAND and SA_NODEFER: this ends
    // the program with the default action of the signal.
    raise(signalNumber);
}

// Catches the signal when it is at its default action: an ignored signal
// stays ignored, and a handler installed before (a sanitizer's) stays.
void catchAtDefault(int signalNumber) {
    struct sigaction previous;
    if (sigaction(signalNumber, nullptr, &previous) != 0) return;
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeNamedFilesAndDie;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    if (sigaction(signalNumber, &action, nullptr) == 0) sigaddset(&caughtSignals, signalNumber);
}

// Holds the caught signals back in this thread while a file in work is
// made, named or removed, so that the run is not ended between making a
// named file and entering it in the table, nor a name handed over half way.
class CaughtSignalsHeld {
public:
    CaughtSignalsHeld() { pthread_sigmask(SIG_BLOCK, &caughtSignals, &previous_); }
    ~CaughtSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CaughtSignalsHeld(const CaughtSignalsHeld&) = delete;
    CaughtSignalsHeld& operator=(const CaughtSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// ---- Names ----

// O_EXCL decides in the end whether a name is free.
std::string temporaryNameFor(const std::string& finalName) {
    return "." + finalName.substr(0, namePartLimit) + temporaryMark + randomNameSuffix(randomLetters);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// Links an unnamed file under `name`; fails with EEXIST when the name is
// taken.  AT_EMPTY_PATH needs a privilege; the descriptor's path under
// /proc does the same for anyone.
bool linkUnnamed(int fd, int directory, const char* name) {
    if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    return linkat(AT_FDCWD, descriptorPath(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0;
}

std::FILE* openStream(int fd, bool readable) { return fdopen(fd, readable ? "w+b" : "wb"); }

// An unnamed file in `directory`, with the second descriptor to link it
// by; nullptr when the file system has no such files, when it could not be
// linked later (no /proc), or when a descriptor or the stream cannot be had:
// the caller falls back to a named file.
std::FILE* createUnnamed(int directory, bool readable, WorkFile& work) {
    const int fd = openUnnamedFile(directory, 0666, UnnamedFallback::none);
    if (fd < 0) return nullptr;
    const int linkBy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* f = nullptr;
    if (linkBy >= 0 && access(descriptorPath(linkBy).c_str(), F_OK) == 0) f = openStream(fd, readable);
    if (!f) {
        if (linkBy >= 0) close(linkBy);
        close(fd);
        return nullptr;
    }
    work.unnamed = linkBy;
    return f;
}

}  // namespace

void installWorkFileCleanup() {
    // Callers that run the program's parts many times in one process call
    // this each time; the handlers are in place after the first (like the
    // table they read, this flag is the process's).
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(removeNamedFiles);
    sigemptyset(&caughtSignals);
    for (int signalNumber : endingSignals) catchAtDefault(signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) catchAtDefault(signalNumber);
    signal(SIGXFSZ, SIG_IGN);
}

std::FILE* createNamedWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work) {
    const int access = readable ? O_RDWR : O_WRONLY;
    work = WorkFile{};
    work.directory = directory;
    work.finalName = finalName;
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        work.temporaryName = temporaryNameFor(finalName);
        int fd = -1;
        {
            const CaughtSignalsHeld held;
            fd =
                openat(directory, work.temporaryName.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                work.slot = trackNamedFile(directory, work.temporaryName);
                if (work.slot < 0) {
                    unlinkat(directory, work.temporaryName.c_str(), 0);
                    close(fd);
                    errno = EMFILE;
                    fd = -1;
                }
            }
        }
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return nullptr;
        std::FILE* f = openStream(fd, readable);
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

std::FILE* createWorkFile(int directory, const std::string& finalName, bool readable, WorkFile& work) {
    work = WorkFile{};
    work.directory = directory;
    work.finalName = finalName;
    if (std::FILE* f = createUnnamed(directory, readable, work)) return f;
    // The named kind says why nothing could be made, if it cannot either.
    return createNamedWorkFile(directory, finalName, readable, work);
}

bool isInWork(const WorkFile& work) { return work.unnamed >= 0 || work.slot >= 0; }

bool commitWorkFile(WorkFile& work) {
    if (work.unnamed >= 0) {
        const bool linked = linkUnnamed(work.unnamed, work.directory, work.finalName.c_str());
        const int cause = errno;
        close(work.unnamed);  // an unlinked file goes with its last descriptor
        work.unnamed = -1;
        errno = cause;
        return linked;
    }
    if (work.slot < 0) {
        errno = EINVAL;
        return false;
    }
    bool moved = false;
    int cause = 0;
    {
        const CaughtSignalsHeld held;
        moved = renameWithoutReplacing(work.directory, work.temporaryName.c_str(), work.finalName.c_str());
        cause = errno;
        if (!moved) unlinkat(work.directory, work.temporaryName.c_str(), 0);
        untrackNamedFile(work.slot);
        work.slot = -1;
    }
    errno = cause;
    return moved;
}

bool commitWorkFileReplacing(WorkFile& work) {
    const CaughtSignalsHeld held;
    if (work.unnamed >= 0) {
        // linkat never replaces: the file gets a temporary name first, and
        // rename moves it over the old one in one step.
        bool linked = false;
        for (int attempt = 0; attempt < creationAttempts && !linked; ++attempt) {
            work.temporaryName = temporaryNameFor(work.finalName);
            linked = linkUnnamed(work.unnamed, work.directory, work.temporaryName.c_str());
            if (!linked && errno != EEXIST) break;
        }
        const int linkError = errno;
        close(work.unnamed);
        work.unnamed = -1;
        if (!linked) {
            errno = linkError;
            return false;
        }
    } else if (work.slot < 0) {
        errno = EINVAL;
        return false;
    }
    const bool moved =
        renameat(work.directory, work.temporaryName.c_str(), work.directory, work.finalName.c_str()) == 0;
    const int cause = errno;
    if (!moved) unlinkat(work.directory, work.temporaryName.c_str(), 0);
    if (work.slot >= 0) untrackNamedFile(work.slot);
    work.slot = -1;
    errno = cause;
    return moved;
}

void discardWorkFile(WorkFile& work) {
    if (work.unnamed >= 0) {
        close(work.unnamed);
        work.unnamed = -1;
    }
    if (work.slot < 0) return;
    const CaughtSignalsHeld held;
    unlinkat(work.directory, work.temporaryName.c_str(), 0);
    untrackNamedFile(work.slot);
    work.slot = -1;
}

namespace {

// Links followed at most on the way from a replaced archive's name to the
// file it names, as the kernel follows them.
constexpr int linkHopLimit = 40;

// The file a replaced archive is written in place of: a symbolic link is
// followed to what it names, dangling or not, as a shell's > follows it, so
// that the link stays and its target gets the new archive.  Empty, with
// errno ELOOP, for a chain of links that does not end.
std::string replacedFileOf(const char* archiveName) {
    std::string path(archiveName);
    for (int hop = 0; hop < linkHopLimit; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(size_t(PATH_MAX), '\0');
        const ssize_t length = readlink(path.c_str(), &target[0], target.size());
        if (length <= 0 || size_t(length) >= target.size()) return path;
        target.resize(size_t(length));
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    errno = ELOOP;
    return std::string();
}

}  // namespace

Expected<int> openArchiveDirectory(const char* archiveName, bool replace, std::string& leaf) {
    const std::string path = replace ? replacedFileOf(archiveName) : std::string(archiveName);
    if (path.empty()) return systemFailureOf(archiveName);
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && (!replace || S_ISDIR(info.st_mode)))
        return systemFailureOf(archiveName, S_ISDIR(info.st_mode) ? EISDIR : EEXIST);
    const size_t slash = path.rfind('/');
    const std::string directoryName = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    const int directory = open(directoryName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || leaf.empty()) {
        const int error = directory >= 0 ? EISDIR : errno;
        if (directory >= 0) close(directory);
        return systemFailureOf(archiveName, error);
    }
    return directory;
}

}  // namespace zerva
