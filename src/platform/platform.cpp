// POSIX implementation of the platform layer: /proc/self/exe for the
// program's directory, CLOCK_MONOTONIC for the run clock, opendir/readdir
// with our own wildcard matcher for listings, and anonymous mappings with
// transparent huge pages for the large model tables.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"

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

std::FILE* openRegularFile(int directory, const char* name) {
    // O_NONBLOCK so that opening a named pipe does not wait for a writer;
    // only regular files are read (a pipe or a device has no size to store
    // and may never end).
    const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    int refusal = 0;
    if (fstat(fd, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = notRegularFileError;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refusal = errno;
    std::FILE* f = refusal == 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (refusal == 0) refusal = errno;
        close(fd);
        errno = refusal;
    }
    return f;
}

namespace {

int foldCase(unsigned char c, bool ignoreCase) { return ignoreCase ? asciiLower(c) : c; }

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

bool openClosedStandardDescriptors(StandardDescriptors& descriptors) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        descriptors.closedAtStart |= 1u << fd;
        // The lower descriptors are open by now, so open() returns fd.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) return false;
    }
    return true;
}


bool wildcardMatch(const std::string& pattern, const std::string& name, bool ignoreCase) {
    return matchFrom(pattern.c_str(), name.c_str(), ignoreCase);
}

std::vector<std::string> listDirectory(const std::string& directory, const std::string& pattern, bool ignoreCase) {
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

namespace {
void reportErrorList(const char* format, va_list args) {
    std::fflush(stdout);
    std::vfprintf(stderr, format, args);
}
}  // namespace

void reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportErrorList(format, args);
    va_end(args);
}

void failStreamOutOfMemory() { throw StreamFailure{"Out of memory\n"}; }

namespace {

// Every table is preceded by a record of where its memory came from, so that
// freeTable needs nothing but the table.
struct TableRecord {
    void* base;            // start of the block or mapping
    uint64_t mappedBytes;  // length of the mapping; 0 for a heap block
};
constexpr uint64_t pageBytes = 4096;
constexpr uint64_t hugePageBytes = uint64_t(2) << 20;

TableRecord& recordOf(void* table) { return static_cast<TableRecord*>(table)[-1]; }

uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Small tables: a heap block, cleared, with room for the record in front.
void* heapTable(uint64_t bytes, uint64_t alignment) {
    const uint64_t front = alignment < sizeof(TableRecord) ? roundUp(sizeof(TableRecord), alignment) : alignment;
    const uint64_t total = front + roundUp(bytes, alignment);
    void* base = std::aligned_alloc(static_cast<size_t>(alignment), static_cast<size_t>(total));
    if (!base) failStreamOutOfMemory();
    std::memset(base, 0, static_cast<size_t>(total));
    void* table = static_cast<uint8_t*>(base) + front;
    recordOf(table) = TableRecord{base, 0};
    return table;
}

// Large tables: anonymous pages, which come zero-filled and take memory only
// once touched, on a 2 MiB boundary and marked for transparent huge pages
// (the bucket tables are read at random, so fewer TLB entries pay off).  One
// small page in front holds the record.
void* mappedTable(uint64_t bytes, uint64_t alignment) {
    const uint64_t boundary = alignment > hugePageBytes ? alignment : hugePageBytes;
    const uint64_t tableBytes = roundUp(bytes, pageBytes);
    const uint64_t span = pageBytes + tableBytes + boundary;
    void* raw = mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) failStreamOutOfMemory();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t table = static_cast<uintptr_t>(roundUp(start + pageBytes, boundary));
    const uintptr_t head = table - pageBytes;
    const uintptr_t end = table + tableBytes;
    if (head > start) munmap(raw, head - start);
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    madvise(reinterpret_cast<void*>(table), static_cast<size_t>(tableBytes), MADV_HUGEPAGE);
    void* t = reinterpret_cast<void*>(table);
    recordOf(t) = TableRecord{reinterpret_cast<void*>(head), pageBytes + tableBytes};
    return t;
}

}  // namespace

void* allocateTable(uint64_t bytes, uint64_t alignment) {
    if (bytes == 0) bytes = alignment;
    if (bytes > (uint64_t(1) << 48)) failStreamOutOfMemory();  // more than any address space
    if (alignment > pageBytes || bytes >= hugePageBytes) return mappedTable(bytes, alignment);
    return heapTable(bytes, alignment);
}

void freeTable(void* table) {
    if (!table) return;
    const TableRecord record = recordOf(table);
    if (record.mappedBytes)
        munmap(record.base, static_cast<size_t>(record.mappedBytes));
    else
        std::free(record.base);
}

}  // namespace zerva
