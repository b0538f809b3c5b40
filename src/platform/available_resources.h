// What this process may use of the machine: the processors of its
// affinity mask within its cgroup's CPU quota, and the memory it can have
// (its cgroup's limit, the kernel's estimate of memory available).  The
// counts that -T 0 and the memory rule start from, as nproc and language
// runtimes count them.
#pragma once

#include <cstdint>
#include <string>

namespace zerva {

// The processors the process may run on (sched_getaffinity), no more than
// its cgroup's CPU quota allows (rounded up); at least 1.
uint32_t usableProcessors();

// The memory the process can use in bytes: the least of physical memory,
// MemAvailable of /proc/meminfo and the cgroup's memory limit; 0 when
// none of them can be read.
uint64_t availableMemory();

// The processors a CPU quota amounts to: quota / period rounded up (at
// least 1), or 0 for no quota (a negative quota, or a period of 0).
uint32_t processorsOfQuota(int64_t quota, int64_t period);

// The processors of a cgroup v2 cpu.max text ("max 100000", "250000
// 100000"): 0 for no quota or a text that is not one.
uint32_t processorsOfCpuMax(const std::string& text);

// The bytes of MemAvailable in a /proc/meminfo text, 0 when it has none.
uint64_t memAvailableOf(const std::string& meminfo);

// A cgroup memory limit text (v2 memory.max, v1 memory.limit_in_bytes) in
// bytes; 0 for "max" or a text that is not a number.
uint64_t memoryLimitOf(const std::string& text);

}  // namespace zerva
