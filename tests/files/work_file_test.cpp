// Files in work: both kinds (unnamed, and the named fallback) take their
// final name only when committed and never in place of an existing file,
// and a named one is removed by whatever signal ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/work_file.h"

namespace zerva {
namespace {

// A temporary directory with an open descriptor, both gone when the object is destroyed. A child
// that ends by _exit or by a signal runs no destructor, so after a fork only the parent removes
// the directory.
class WorkDirectory {
public:
    WorkDirectory() {
        char pattern[] = "/tmp/zerva-work-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~WorkDirectory() {
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    int fd() const { return fd_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Directory iteration has no fixed order, so the names are sorted to let callers compare the
    // whole list. Names of files still in work are listed as well, which is how the tests notice
    // them.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
    int fd_ = -1;
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Create = std::FILE* (*)(int, const std::string&, bool, WorkFile&);
struct Kind {
    const char* what;
    Create create;
};
// Both functions have the same signature, so one test body runs over the two kinds and they must
// behave alike except for what the directory shows before the commit.
const Kind kinds[] = {{"unnamed where possible", createWorkFile}, {"named", createNamedWorkFile}};

TEST(WorkFile, TakesItsNameOnlyWhenCommittedAndNeverReplacesAFile) {
    for (const Kind& kind : kinds) {
        WorkDirectory dir;
        WorkFile work;
        std::FILE* f = kind.create(dir.fd(), "out.bin", false, work);
        ASSERT_NE(f, nullptr) << kind.what << ": " << std::strerror(errno);
        EXPECT_TRUE(isInWork(work));
        std::fputs("complete", f);
        // The stream is closed before the commit so that its buffered bytes are in the file. A
        // file without a name vanishes with its last descriptor, so the WorkFile has to keep it
        // alive past this point.
        ASSERT_EQ(std::fclose(f), 0);
        // A named file shows one entry while in work and an unnamed one shows none. The zero needs
        // a /tmp whose filesystem can hold unnamed files.
        EXPECT_EQ(dir.entries().size(), kind.create == createNamedWorkFile ? 1u : 0u) << kind.what;
        EXPECT_TRUE(commitWorkFile(work)) << kind.what << ": " << std::strerror(errno);
        EXPECT_FALSE(isInWork(work));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"}) << kind.what;
        EXPECT_EQ(contentOf(dir / "out.bin"), "complete") << kind.what;

        // A name taken meanwhile stays as it is; the work file goes.
        WorkFile second;
        f = kind.create(dir.fd(), "out.bin", true, second);
        ASSERT_NE(f, nullptr) << kind.what;
        std::fputs("newer", f);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_FALSE(commitWorkFile(second)) << kind.what;
        // errno is the one left by the failed commit, so no call that might change it may be put
        // between the two checks.
        EXPECT_EQ(errno, EEXIST) << kind.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"}) << kind.what;
        EXPECT_EQ(contentOf(dir / "out.bin"), "complete") << kind.what;

        WorkFile discarded;
        f = kind.create(dir.fd(), "gone.bin", false, discarded);
        ASSERT_NE(f, nullptr) << kind.what;
        std::fclose(f);
        discardWorkFile(discarded);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.bin"}) << kind.what;
    }
}

// Files made and committed from several threads at once all arrive whole,
// and nothing else is left.
TEST(WorkFile, SeveralThreadsAtOnce) {
    WorkDirectory dir;
    // The 8 threads make 40 files each, 320 in all, with distinct names such as "f3-17", so no
    // commit should find its name taken.
    constexpr int threads = 8, filesEach = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The
        // directory is captured by reference, which holds because every thread is joined before it
        // is destroyed.
        workers.emplace_back([&dir, t] {
            for (int i = 0; i < filesEach; ++i) {
                const std::string name = "f" + std::to_string(t) + "-" + std::to_string(i);
                WorkFile work;
                std::FILE* f = (i % 2 ? createNamedWorkFile : createWorkFile)(dir.fd(), name, false, work);
                // A failed creation is not reported here; it shows below as a name missing from
                // the count.
                if (!f) continue;
                std::fputs(name.c_str(), f);
                std::fclose(f);
                commitWorkFile(work);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const std::vector<std::string> names = dir.entries();
    ASSERT_EQ(names.size(), size_t(threads * filesEach));
    // The content of each file is its own name, so bytes that ended up under another thread's name
    // would be noticed.
    for (const std::string& name : names) EXPECT_EQ(contentOf(dir / name), name);
}

// In a child: named files in work (several, as when streams run side by
// side), then wait for the signal.  Reports on `ready` once they exist.
[[noreturn]] void holdNamedFilesUntilKilled(int directory, int ready) {
    // SIGQUIT, SIGABRT and SIGXCPU dump core by default; a limit of zero keeps them from writing a
    // core file.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    installWorkFileCleanup();
    WorkFile works[3];
    for (int i = 0; i < 3; ++i) {
        std::FILE* f = createNamedWorkFile(directory, "file" + std::to_string(i), false, works[i]);
        // _exit leaves without running the exit handlers or flushing the stdio buffers that the
        // child inherited from the test process.
        if (!f) _exit(2);
        std::fputs("partial", f);
        std::fflush(f);
    }
    // Sent only after all three files exist and the cleanup is installed, so the parent's signal
    // cannot come too early.
    if (write(ready, "r", 1) != 1) _exit(3);
    for (;;) pause();
}

TEST(WorkFile, NamedFilesAreRemovedByEverySignalThatEndsTheProcess) {
    // Signals whose default action ends the process and which can be caught, with real-time ones
    // from both ends of their range. SIGKILL is absent because no handler can run for it.
    const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGABRT,  SIGUSR1,  SIGUSR2,     SIGALRM,
                           SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGRTMIN, SIGRTMAX, SIGRTMIN + 3};
    for (int signalNumber : signals) {
        const std::string what = strsignal(signalNumber);
        WorkDirectory dir;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            holdNamedFilesUntilKilled(dir.fd(), ready[1]);
        }
        // The parent has to drop its own copy of the write end. Otherwise a child that died before
        // reporting would leave the read waiting for ever instead of returning end of file.
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        EXPECT_TRUE(started) << what;
        EXPECT_EQ(dir.entries().size(), started ? 3u : 0u) << what;
        kill(child, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must be seen to die of the signal itself. A cleanup that removed the files and
        // then called exit would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << what << ": status " << status;
        EXPECT_TRUE(dir.entries().empty()) << what << ": " << dir.entries().size() << " left";
    }
}

// A signal ignored at start stays ignored: the run goes on.
TEST(WorkFile, IgnoredSignalStaysIgnored) {
    WorkDirectory dir;
    const pid_t child = fork();
    if (child == 0) {
        // Set before the cleanup is installed, because the installation has to find the signal
        // ignored and leave it so.
        signal(SIGUSR1, SIG_IGN);
        installWorkFileCleanup();
        WorkFile work;
        std::FILE* f = createNamedWorkFile(dir.fd(), "kept", false, work);
        if (!f) _exit(2);
        raise(SIGUSR1);
        std::fclose(f);
        // The exit status tells the parent which step failed: 2 for the creation, 3 for the
        // commit, 0 when the file was committed after the signal.
        _exit(commitWorkFile(work) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace zerva
