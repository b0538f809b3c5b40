// Runs the built zerva program as a user does: in a scratch directory, with
// the limits a test needs (file size, address space, descriptors, a user
// without privileges, a time after which the run counts as hung), and gives
// back its output and status, or a live child whose output a test reads.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zerva::programtest {

// The user and group a run without privileges takes when the tests run as
// root (nobody and nogroup on Debian).
constexpr uid_t unprivilegedUser = 65534;
constexpr gid_t unprivilegedGroup = 65534;

// A fresh directory under /tmp that everyone may enter (a run as the
// unprivileged user works in one), removed with everything in it, also
// with read-only directories a test left behind.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/zerva-test-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Names in a directory, sorted.
inline std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct RunOptions {
    std::string input;               // standard input
    rlim_t fileSizeLimit = 0;        // RLIMIT_FSIZE in bytes (0: none); SIGXFSZ is ignored
    rlim_t addressSpaceLimit = 0;    // RLIMIT_AS in bytes (0: none)
    rlim_t openFileLimit = 0;        // RLIMIT_NOFILE (0: none)
    bool unprivileged = false;       // as root, run as unprivilegedUser (see unprivilegedRunUnavailable)
    bool outputToPipe = false;       // standard output a pipe of one page, read with Child::readUntil
    bool inputFromTerminal = false;  // standard input a terminal (raw mode) holding `input`
    bool outputToTerminal = false;   // standard output that terminal, read into RunResult::out
    bool errorToTerminal = false;    // standard error that terminal, read into RunResult::err
    int seconds = 300;               // after this the run is killed as hung
    unsigned closedDescriptors = 0;  // bit n set: descriptor n (0 to 2) is closed when the program starts
    std::string program;             // another copy of the program to run (empty: ZERVA_BINARY)
    std::string outputPath;          // standard output opened on this file instead (such as /dev/full)
    std::string timeZone = "UTC";    // TZ of the run, so that listed times do not depend on the machine
};

struct RunResult {
    int status = -1;           // exit status, -1 when the program did not start or did not exit
    int signal = 0;            // the signal that ended it, if one did
    bool hung = false;         // killed after RunOptions::seconds
    std::string startFailure;  // why the program could not be started, empty when it was
    std::string out, err;
};

namespace detail {

// A copy of the program that the unprivileged user can execute: the build
// tree may sit under a directory only its owner can enter (a home
// directory of mode 0700).  Made once per test program, removed at exit.
class UnprivilegedCopy {
public:
    UnprivilegedCopy() {
        char pattern[] = "/tmp/zerva-program-XXXXXX";
        if (!mkdtemp(pattern)) {
            failure_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        directory_ = pattern;
        path_ = directory_ + "/zerva";
        std::error_code error;
        std::filesystem::copy_file(ZERVA_BINARY, path_, error);
        if (error) {
            failure_ = "copying " + std::string(ZERVA_BINARY) + " to " + path_ + ": " + error.message();
            return;
        }
        if (chmod(directory_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0)
            failure_ = path_ + ": chmod: " + std::strerror(errno);
    }
    ~UnprivilegedCopy() {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    const std::string& path() const { return path_; }
    const std::string& failure() const { return failure_; }

private:
    std::string directory_, path_, failure_;
};

inline const UnprivilegedCopy& unprivilegedCopy() {
    static const UnprivilegedCopy copy;
    return copy;
}

inline bool dropsPrivileges(const RunOptions& options) { return options.unprivileged && geteuid() == 0; }

inline std::string programFor(const RunOptions& options) {
    if (!options.program.empty()) return options.program;
    return dropsPrivileges(options) ? unprivilegedCopy().path() : std::string(ZERVA_BINARY);
}

// In the child after fork: reports `what` and errno on the start-failure
// pipe and ends with status 127.
[[noreturn]] inline void failStart(int reportFd, const std::string& what) {
    const std::string message = what + ": " + std::strerror(errno);
    ssize_t ignored = write(reportFd, message.data(), message.size());
    (void)ignored;
    _exit(127);
}

inline void applyLimit(int resource, rlim_t value) {
    if (!value) return;
    struct rlimit limit = {value, value};
    setrlimit(resource, &limit);
}

// A pseudo-terminal in raw mode (no line editing, no newline translation),
// so what the program writes to it arrives unchanged.
struct Terminal {
    int controller = -1;  // the test's end
    int device = -1;      // the program's end
    Terminal() {
        controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) std::abort();
        device = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (device < 0) std::abort();
        struct termios mode;
        tcgetattr(device, &mode);
        cfmakeraw(&mode);
        tcsetattr(device, TCSANOW, &mode);
    }
    ~Terminal() {
        if (device >= 0) close(device);
        if (controller >= 0) close(controller);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

}  // namespace detail

// Why a run without privileges cannot be made here (empty when it can): as
// root the program must be executable by unprivilegedUser.  Tests that
// need such a run skip with this reason.
inline std::string unprivilegedRunUnavailable() {
    if (geteuid() != 0) return "";
    const detail::UnprivilegedCopy& copy = detail::unprivilegedCopy();
    if (!copy.failure().empty()) return "no copy of the program for user 65534: " + copy.failure();
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(unprivilegedGroup) != 0 || setuid(unprivilegedUser) != 0) _exit(2);
        _exit(access(copy.path().c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return "cannot switch to user 65534";
    if (WEXITSTATUS(status) != 0) return "user 65534 cannot execute " + copy.path() + " (is /tmp mounted noexec?)";
    return "";
}

// A running program.  Its standard input and error are files; its standard
// output a file too, or a pipe (outputToPipe) read with readUntil.  A
// program that could not be started is reported as a test failure and its
// result says why (startFailure).
class Child {
public:
    Child(const std::string& directory, const std::vector<std::string>& args, const RunOptions& options = {})
        : options_(options) {
        writeFile(io_ / "stdin", options.input);
        if (options.inputFromTerminal || options.outputToTerminal || options.errorToTerminal) {
            terminal_ = std::make_unique<detail::Terminal>();
            if (options.inputFromTerminal) {
                ssize_t ignored = write(terminal_->controller, options.input.data(), options.input.size());
                (void)ignored;
            }
        }
        int pipeEnds[2] = {-1, -1};
        if (options.outputToPipe) {
            if (pipe(pipeEnds) != 0) std::abort();
            // One page: the program soon waits when the test stops reading.
            fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
            pipeCapacity_ = fcntl(pipeEnds[0], F_GETPIPE_SZ);
        }
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) std::abort();
        const std::string program = detail::programFor(options);
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            startChild(directory, args, program, pipeEnds, report[1]);
        }
        close(report[1]);
        if (terminal_) {
            close(terminal_->device);
            terminal_->device = -1;
            if (options.outputToTerminal || options.errorToTerminal) {
                const int controller = terminal_->controller;
                // Read as it comes, or the program would wait on a full terminal.
                terminalReader_ = std::thread([this, controller] { terminalOutput_ = readAll(controller); });
            }
        }
        startFailure_ = readAll(report[0]);
        close(report[0]);
        if (!startFailure_.empty()) ADD_FAILURE() << "could not start " << program << ": " << startFailure_;
        if (options.outputToPipe) {
            close(pipeEnds[1]);
            pipe_ = pipeEnds[0];
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminalReader_.joinable()) terminalReader_.join();
        if (pipe_ >= 0) close(pipe_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Bytes the output pipe holds before the program has to wait.
    int pipeCapacity() const { return pipeCapacity_; }

    // Reads standard output (outputToPipe) until `text` has appeared in
    // what was read so far or the output ends; true when it appeared.
    bool readUntil(const std::string& text) {
        char buffer[512];
        while (piped_.find(text) == std::string::npos) {
            const ssize_t n = read(pipe_, buffer, sizeof buffer);
            if (n <= 0) return false;
            piped_.append(buffer, size_t(n));
        }
        return true;
    }

    // Waits for the end of the run (reading a piped output to its end) and
    // collects what it printed; a run past its time limit is killed.
    RunResult finish() {
        RunResult r;
        if (pipe_ >= 0) {
            std::thread drain([this] { readUntil(std::string(1, '\0') + "never"); });
            r = waitForExit();
            drain.join();
            r.out = piped_;
        } else if (terminalReader_.joinable()) {
            r = waitForExit();
            terminalReader_.join();  // the terminal reports its end once the program has gone
            r.out = options_.outputToTerminal ? terminalOutput_ : readFile(io_ / "stdout");
        } else {
            r = waitForExit();
            r.out = readFile(io_ / "stdout");
        }
        // Both on the terminal: its text is in both.
        r.err = options_.errorToTerminal ? terminalOutput_ : readFile(io_ / "stderr");
        r.startFailure = startFailure_;
        if (!startFailure_.empty()) r.status = -1;  // not the program's status
        return r;
    }

private:
    [[noreturn]] void startChild(const std::string& directory, const std::vector<std::string>& args,
                                 const std::string& program, const int pipeEnds[2], int reportFd) {
        if (chdir(directory.c_str()) != 0) detail::failStart(reportFd, "chdir " + directory);
        setenv("TZ", options_.timeZone.c_str(), 1);
        const int in = options_.inputFromTerminal ? terminal_->device : open((io_ / "stdin").c_str(), O_RDONLY);
        const int out = options_.outputToPipe       ? pipeEnds[1]
                        : options_.outputToTerminal ? terminal_->device
                        : !options_.outputPath.empty()
                            ? open(options_.outputPath.c_str(), O_WRONLY)
                            : open((io_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = options_.errorToTerminal ? terminal_->device
                                                 : open((io_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0 || err < 0) detail::failStart(reportFd, "opening the standard streams");
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The program starts with 0, 1 and 2 only (and the report pipe,
        // which closes on exec).
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != reportFd) close(fd);
        for (int fd = 0; fd <= 2; ++fd)
            if (options_.closedDescriptors & (1u << fd)) close(fd);
        if (options_.fileSizeLimit) signal(SIGXFSZ, SIG_IGN);
        // A run a test ends with SIGQUIT or SIGABRT leaves no core file
        // among the files it checks.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        detail::applyLimit(RLIMIT_FSIZE, options_.fileSizeLimit);
        detail::applyLimit(RLIMIT_AS, options_.addressSpaceLimit);
        detail::applyLimit(RLIMIT_NOFILE, options_.openFileLimit);
        if (detail::dropsPrivileges(options_) &&
            (setgroups(0, nullptr) != 0 || setgid(unprivilegedGroup) != 0 || setuid(unprivilegedUser) != 0))
            detail::failStart(reportFd, "switching to user 65534");
        std::vector<std::string> copies(args);
        std::string programCopy = program;
        std::vector<char*> argv{programCopy.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        detail::failStart(reportFd, "execv " + program);
    }

    static std::string readAll(int fd) {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buffer, size_t(n));
        }
        return text;
    }

    RunResult waitForExit() {
        RunResult r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.seconds);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                r.hung = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reaped_ = true;
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        return r;
    }

    RunOptions options_;
    ScratchDirectory io_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    int pipeCapacity_ = 0;
    bool reaped_ = false;
    std::string startFailure_;
    std::string piped_;
    std::unique_ptr<detail::Terminal> terminal_;
    std::thread terminalReader_;
    std::string terminalOutput_;
};

// The size of the largest file that the running program `pid` has open for
// writing in `directory` (a file in work, whether it has a name yet or
// not), or -1 when it has none open there.
inline off_t sizeOfFileInWork(pid_t pid, const std::string& directory) {
    char* real = realpath(directory.c_str(), nullptr);
    if (!real) return -1;
    const std::string prefix = std::string(real) + "/";
    free(real);
    const std::string process = "/proc/" + std::to_string(pid);
    off_t largest = -1;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", ignored)) {
        const std::string fd = entry.path().filename().string();
        char target[4096];
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, size_t(n)).rfind(prefix, 0) != 0) continue;
        // The access mode is the low bits of the octal "flags:" field.
        std::ifstream info(process + "/fdinfo/" + fd);
        std::string field, flags;
        while (info >> field && field != "flags:") {
        }
        if (!(info >> flags) || (std::stoul(flags, nullptr, 8) & O_ACCMODE) == O_RDONLY) continue;
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            largest = std::max(largest, off_t(status.st_size));
    }
    return largest;
}

// Waits until the running program has a file in work in `directory` of at
// least `size` bytes; false after a minute.
inline bool waitForFileInWork(pid_t pid, const std::string& directory, off_t size) {
    for (int i = 0; i < 30000; ++i) {
        if (sizeOfFileInWork(pid, directory) >= size) return true;
        usleep(2000);
    }
    return false;
}

// True when files in `directory` can be made without a name (O_TMPFILE):
// then no run, whatever ends it, leaves a file in work behind.
inline bool unnamedFilesSupported(const std::string& directory) {
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Runs the program with `args` in `directory` and waits for it.
inline RunResult runZerva(const std::string& directory, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
    Child child(directory, args, options);
    return child.finish();
}

}  // namespace zerva::programtest
