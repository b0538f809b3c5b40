// Counting what the process may use: its affinity mask, and the limits of
// the cgroups it is in, read from /proc/self/cgroup and the cgroup file
// systems at their usual place (v2 at /sys/fs/cgroup or its "unified"
// directory, v1 controllers below /sys/fs/cgroup).  A limit set on a
// cgroup above the process's also binds it, so every level is read.
#include "platform/available_resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zerva {

namespace {

constexpr const char* cgroupRoot = "/sys/fs/cgroup";
constexpr size_t maxControlFileBytes = size_t(1) << 16;
constexpr int maxAffinityWords = 1 << 12;  // CPU sets of up to 2^18 processors

// The whole of a small text file, empty when it cannot be read.
std::string textOf(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return text;
    char buffer[4096];
    for (size_t n; text.size() < maxControlFileBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A decimal number at the start of `text` (after blanks); false when none.
bool leadingNumber(const char* text, int64_t& value, const char** end = nullptr) {
    char* stop = nullptr;
    const long long parsed = std::strtoll(text, &stop, 10);
    if (stop == text) return false;
    value = int64_t(parsed);
    if (end) *end = stop;
    return true;
}

// The processors of the affinity mask, with a CPU set as large as the
// kernel's; 0 when it cannot be had.
uint32_t affinityProcessors() {
    for (int words = 16; words <= maxAffinityWords; words *= 2) {
        const size_t bytes = size_t(words) * sizeof(unsigned long);
        std::vector<unsigned long> mask(size_t(words), 0);
        cpu_set_t* set = reinterpret_cast<cpu_set_t*>(mask.data());
        if (sched_getaffinity(0, bytes, set) == 0) return uint32_t(CPU_COUNT_S(bytes, set));
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// One line of /proc/self/cgroup: "ID:CONTROLLERS:PATH".
struct CgroupLine {
    std::string controllers;  // empty for the v2 hierarchy
    std::string path;
};

std::vector<CgroupLine> cgroupsOfProcess() {
    std::vector<CgroupLine> lines;
    const std::string text = textOf("/proc/self/cgroup");
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second != std::string::npos)
            lines.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
        start = end + 1;
    }
    return lines;
}

// True when the comma-separated list holds `name`.
bool listHolds(const std::string& list, const char* name) {
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The directories of a cgroup and of each above it, deepest first.
std::vector<std::string> cgroupDirectories(const std::string& mount, std::string path) {
    std::vector<std::string> directories;
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        directories.push_back(mount + path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return directories;
        path.resize(slash);
    }
}

// Calls `read(directory)` for each directory of the process's cgroup for
// the v1 controller `controller` (and of v2) and keeps the least nonzero
// answer; 0 when none gave one.
template <typename Read>
uint64_t leastOverCgroups(const char* controller, Read read) {
    uint64_t least = 0;
    const auto take = [&](uint64_t value) {
        if (value != 0 && (least == 0 || value < least)) least = value;
    };
    for (const CgroupLine& line : cgroupsOfProcess()) {
        std::vector<std::string> mounts;
        if (line.controllers.empty()) {
            mounts = {cgroupRoot, std::string(cgroupRoot) + "/unified"};
        } else if (listHolds(line.controllers, controller)) {
            mounts = {std::string(cgroupRoot) + "/" + line.controllers, std::string(cgroupRoot) + "/" + controller};
        }
        for (const std::string& mount : mounts)
            for (const std::string& directory : cgroupDirectories(mount, line.path)) take(read(directory));
    }
    return least;
}

uint32_t cgroupProcessors() {
    return uint32_t(leastOverCgroups("cpu", [](const std::string& directory) -> uint64_t {
        const uint32_t v2 = processorsOfCpuMax(textOf(directory + "/cpu.max"));
        if (v2 != 0) return v2;
        int64_t quota = 0, period = 0;
        if (!leadingNumber(textOf(directory + "/cpu.cfs_quota_us").c_str(), quota) ||
            !leadingNumber(textOf(directory + "/cpu.cfs_period_us").c_str(), period))
            return 0;
        return processorsOfQuota(quota, period);
    }));
}

uint64_t cgroupMemoryLimit() {
    return leastOverCgroups("memory", [](const std::string& directory) -> uint64_t {
        const uint64_t v2 = memoryLimitOf(textOf(directory + "/memory.max"));
        if (v2 != 0) return v2;
        return memoryLimitOf(textOf(directory + "/memory.limit_in_bytes"));
    });
}

uint64_t physicalBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

}  // namespace

uint32_t processorsOfQuota(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    return uint32_t(std::max<int64_t>(1, (quota + period - 1) / period));
}

uint32_t processorsOfCpuMax(const std::string& text) {
    int64_t quota = 0, period = 0;
    const char* after = nullptr;
    if (!leadingNumber(text.c_str(), quota, &after) || !leadingNumber(after, period)) return 0;
    return processorsOfQuota(quota, period);
}

uint64_t memAvailableOf(const std::string& meminfo) {
    const char* key = "MemAvailable:";
    const size_t at = meminfo.find(key);
    if (at == std::string::npos || (at != 0 && meminfo[at - 1] != '\n')) return 0;
    int64_t kibibytes = 0;
    if (!leadingNumber(meminfo.c_str() + at + std::strlen(key), kibibytes) || kibibytes <= 0) return 0;
    return uint64_t(kibibytes) * 1024;
}

uint64_t memoryLimitOf(const std::string& text) {
    int64_t bytes = 0;
    if (!leadingNumber(text.c_str(), bytes) || bytes <= 0) return 0;
    return uint64_t(bytes);
}

uint32_t usableProcessors() {
    uint32_t count = affinityProcessors();
    if (count == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online < 1 ? 1u : uint32_t(online);
    }
    const uint32_t quota = cgroupProcessors();
    if (quota != 0) count = std::min(count, quota);
    return std::max(count, 1u);
}

uint64_t availableMemory() {
    uint64_t least = 0;
    for (const uint64_t bytes : {physicalBytes(), memAvailableOf(textOf("/proc/meminfo")), cgroupMemoryLimit()})
        if (bytes != 0 && (least == 0 || bytes < least)) least = bytes;
    return least;
}

}  // namespace zerva
