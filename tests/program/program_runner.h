// Runs the built zerva program in a scratch directory and collects its
// standard output, standard error and exit status, so that tests see the
// program as a user does.  Header-only; shared by the tests of tests/program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zerva::programtest {

// A fresh directory under /tmp (mkdtemp), removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char pattern[] = "/tmp/zerva-test-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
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

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;             // standard input
    rlim_t fileSizeLimit = 0;      // RLIMIT_FSIZE in bytes (0: none); SIGXFSZ is ignored
    rlim_t addressSpaceLimit = 0;  // RLIMIT_AS in bytes (0: none)
    rlim_t openFileLimit = 0;      // RLIMIT_NOFILE (0: none)
};

// Standard output without the progress counter (a number in ten places, a
// space and eleven backspaces each time).
inline std::string withoutProgress(const std::string& out) {
    const std::string backspaces(11, '\b');
    std::string text = out;
    for (size_t at; (at = text.find(backspaces)) != std::string::npos;)
        text.erase(at >= 11 ? at - 11 : 0, at >= 11 ? 22 : at + 11);
    return text;
}

// Runs ZERVA_BINARY with `args` in `directory`.
inline RunResult runZerva(const std::string& directory, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
    ScratchDirectory io;
    const std::string inPath = io / "stdin", outPath = io / "stdout", errPath = io / "stderr";
    writeFile(inPath, options.input);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);  // the program starts with 0, 1 and 2 only
        if (options.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.addressSpaceLimit) {
            struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.openFileLimit) {
            struct rlimit limit = {options.openFileLimit, options.openFileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> argv;
        std::string program = ZERVA_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace zerva::programtest
