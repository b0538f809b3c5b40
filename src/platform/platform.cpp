// POSIX implementation of the platform layer: /proc/self/exe for the
// program's directory, tmpfile() for scratch files, CLOCK_MONOTONIC for the
// run clock and opendir/readdir with our own wildcard matcher for listings.
#include "platform/platform.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zerva {

std::string programDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || n > 255) return std::string();
    std::string full(path, static_cast<size_t>(n));
    size_t slash = full.rfind('/');
    if (slash == std::string::npos) return std::string();
    return full.substr(0, slash + 1);
}

std::FILE* openTemporaryFile() { return std::tmpfile(); }

namespace {
std::chrono::steady_clock::time_point runStart = std::chrono::steady_clock::now();

unsigned char foldCase(unsigned char c, bool ignoreCase) {
    return (ignoreCase && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

bool matchFrom(const char* p, const char* s, bool ignoreCase) {
    // Iterative matcher with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            resume = s;
        } else if (*p == '?' || (*p && foldCase(static_cast<unsigned char>(*p), ignoreCase) ==
                                           foldCase(static_cast<unsigned char>(*s), ignoreCase))) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}
}  // namespace

void startRunClock() { runStart = std::chrono::steady_clock::now(); }

int64_t elapsedMilliseconds() {
    auto d = std::chrono::steady_clock::now() - runStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool wildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase) {
    return matchFrom(pattern.c_str(), name.c_str(), ignoreCase);
}

std::vector<std::string> listDirectory(const std::string& directory, const std::string& pattern,
                                       bool ignoreCase) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (wildcardMatch(pattern, name, ignoreCase)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void reportSystemError(const char* name) {
    int saved = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name, std::strerror(saved));
}

void reportError(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void fatalOutOfMemory() {
    std::fflush(stdout);
    std::fprintf(stderr, "Out of memory\n");
    std::exit(1);
}

void* allocateTable(uint64_t bytes, uint64_t alignment) {
    if (bytes == 0) bytes = alignment;
    if (bytes > SIZE_MAX - alignment) fatalOutOfMemory();
    uint64_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(static_cast<size_t>(alignment), static_cast<size_t>(rounded));
    if (!p) fatalOutOfMemory();
    std::memset(p, 0, static_cast<size_t>(rounded));
    return p;
}

void freeTable(void* table) { std::free(table); }

}  // namespace zerva
