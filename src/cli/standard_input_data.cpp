// Standard input spooled for storing, and the one decoded file copied to
// standard output: the two halves of the filter mode, and of "-" given as
// a file name when creating.
#include "cli/standard_input_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_file.h"

namespace zerva {

namespace {

constexpr size_t copyBufferBytes = size_t(1) << 16;

// A fresh directory of mode 0700 in TMPDIR, by its absolute name (the run
// may change its working directory); empty with errno set when none can
// be made.
std::string privateDirectory() {
    std::string pattern = temporaryDirectory() + "/zerva-XXXXXX";
    if (!mkdtemp(&pattern[0])) return std::string();
    char* absolute = realpath(pattern.c_str(), nullptr);
    if (!absolute) {
        const int error = errno;
        rmdir(pattern.c_str());
        errno = error;
        return std::string();
    }
    const std::string path(absolute);
    std::free(absolute);
    return path;
}

// Writes all of `bytes`; false with errno set when a write fails.
bool writeAll(int output, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(output, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= size_t(written);
    }
    return true;
}

// Copies `input` to `output` to its end; the name of what failed, or
// nullptr.
const char* copyAll(int input, int output) {
    std::vector<char> buffer(copyBufferBytes);
    for (;;) {
        const ssize_t n = read(input, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "input";
        if (n == 0) return nullptr;
        if (!writeAll(output, buffer.data(), size_t(n))) return "output";
    }
}

// The entries of a directory other than "." and "..".
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* stream = opendir(directory.c_str());
    if (!stream) return names;
    while (const dirent* entry = readdir(stream)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(stream);
    return names;
}

// Removes `path` and, for a directory, everything below it (without
// following links).
void removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        for (const std::string& name : entriesOf(path)) removeTree(path + "/" + name);
        rmdir(path.c_str());
        return;
    }
    unlink(path.c_str());
}

}  // namespace

SpooledInput::~SpooledInput() {
    if (!link_.empty()) unlink(link_.c_str());
    if (!directory_.empty()) rmdir(directory_.c_str());
    if (file_ >= 0) close(file_);
}

bool isDataName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

Outcome SpooledInput::spool(const std::string& name) {
    const std::string place = "standard input's copy in " + temporaryDirectory();
    const int directory = open(temporaryDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return systemFailureOf(place.c_str());
    file_ = openUnnamedFile(directory);
    const int openError = errno;
    close(directory);
    if (file_ < 0) return systemFailureOf(place.c_str(), openError);
    if (const char* failed = copyAll(STDIN_FILENO, file_))
        return systemFailureOf(std::strcmp(failed, "input") == 0 ? "standard input" : place.c_str());
    directory_ = privateDirectory();
    if (directory_.empty()) return systemFailureOf(place.c_str());
    const std::string target = "/proc/self/fd/" + std::to_string(file_);
    link_ = directory_ + "/" + name;
    if (symlink(target.c_str(), link_.c_str()) != 0) {
        link_.clear();
        return systemFailureOf(place.c_str());
    }
    return std::nullopt;
}

DecodingDirectory::~DecodingDirectory() {
    if (!path_.empty()) removeTree(path_);
}

Outcome DecodingDirectory::make() {
    path_ = privateDirectory();
    if (path_.empty()) return systemFailureOf(("scratch directory in " + temporaryDirectory()).c_str());
    return std::nullopt;
}

Outcome writeSoleFile(const std::string& directory, int output) {
    const std::vector<std::string> names = entriesOf(directory);
    if (names.empty()) return failureOf("no file was decoded\n");
    if (names.size() > 1) return failureOf("the archive holds more than one entry: --filter -d writes one file\n");
    const std::string path = directory + "/" + names[0];
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return failureOf("the archive's one entry is not a file: --filter -d writes one file\n");
    const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (input < 0) return systemFailureOf(path.c_str());
    const char* failed = copyAll(input, output);
    const int error = errno;
    close(input);
    unlink(path.c_str());
    if (failed) return systemFailureOf(std::strcmp(failed, "input") == 0 ? path.c_str() : "standard output", error);
    return std::nullopt;
}

}  // namespace zerva
