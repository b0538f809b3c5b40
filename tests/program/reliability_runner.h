// Running the built program for the fault tests: in a scratch directory,
// with limits the tests need (file size, address space, a user without
// privileges), a time limit after which the run counts as hung, and either
// a finished run's output or a live child whose standard output is a pipe
// the test reads (and stops reading) as it likes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zerva::reliability {

// A fresh directory under /tmp that everyone may enter (a run as an
// unprivileged user needs that), removed with everything in it.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/zerva-reliability-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
        chmod(path_.c_str(), 0755);
    }
    ~Scratch() {
        std::error_code ignored;
        // A test may leave read-only directories behind.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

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
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Standard output without the progress counter (a number in ten places, a
// space and eleven backspaces each time).
inline std::string withoutProgress(const std::string& out) {
    const std::string backspaces(11, '\b');
    std::string text = out;
    for (size_t at; (at = text.find(backspaces)) != std::string::npos;)
        text.erase(at >= 11 ? at - 11 : 0, at >= 11 ? 22 : at + 11);
    return text;
}

struct Options {
    std::string input;             // standard input
    rlim_t fileSizeLimit = 0;      // RLIMIT_FSIZE (0: none); SIGXFSZ is ignored
    rlim_t addressSpaceLimit = 0;  // RLIMIT_AS (0: none)
    bool unprivileged = false;     // as root, run as user and group 65534
    bool outputToPipe = false;     // standard output a pipe of one page
    int seconds = 60;              // after this the run is killed as hung
};

struct Result {
    int status = -1;  // exit status, -1 when the program did not exit
    int signal = 0;   // the signal that ended it, if one did
    bool hung = false;
    std::string out, err;
};

// A running program.  Its standard error goes to a file; its standard
// output to a file too, or to a pipe (outputToPipe) read with readSome.
class Child {
public:
    Child(const std::string& directory, const std::vector<std::string>& args, const Options& options = {})
        : options_(options) {
        writeFile(io_ / "stdin", options.input);
        int pipeEnds[2] = {-1, -1};
        if (options.outputToPipe) {
            if (pipe(pipeEnds) != 0) std::abort();
            // One page: the program soon waits when the test stops reading.
            fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
            pipeCapacity_ = fcntl(pipeEnds[0], F_GETPIPE_SZ);
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(directory.c_str()) != 0) _exit(126);
            const int in = open((io_ / "stdin").c_str(), O_RDONLY);
            const int out = options.outputToPipe ? pipeEnds[1]
                                                 : open((io_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int err = open((io_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (options.outputToPipe) close(pipeEnds[0]);
            if (options.fileSizeLimit) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (options.addressSpaceLimit) {
                struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
                setrlimit(RLIMIT_AS, &limit);
            }
            if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            std::vector<std::string> copies(args);
            std::string program = ZERVA_BINARY;
            std::vector<char*> argv{program.data()};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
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
    Result finish() {
        Result r;
        if (pipe_ >= 0) {
            std::thread drain([this] { readUntil(std::string(1, '\0') + "never"); });
            r = waitForExit();
            drain.join();
            r.out = piped_;
        } else {
            r = waitForExit();
            r.out = readFile(io_ / "stdout");
        }
        r.err = readFile(io_ / "stderr");
        return r;
    }

private:
    Result waitForExit() {
        Result r;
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

    Options options_;
    Scratch io_;
    pid_t pid_ = -1;
    int pipe_ = -1;
    int pipeCapacity_ = 0;
    bool reaped_ = false;
    std::string piped_;
};

inline Result runZerva(const std::string& directory, const std::vector<std::string>& args,
                       const Options& options = {}) {
    Child child(directory, args, options);
    return child.finish();
}

}  // namespace zerva::reliability
