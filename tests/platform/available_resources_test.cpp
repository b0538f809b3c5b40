// The counts of what the process may use: the quota and limit texts of
// the cgroup files, MemAvailable, and the affinity mask a process runs
// with (as under taskset).
#include "platform/available_resources.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace zerva {
namespace {

TEST(AvailableResources, CpuQuotaTextsGiveProcessors) {
    struct Case {
        std::string cpuMax;
        uint32_t processors;
    };
    const Case cases[] = {
        {"max 100000\n", 0},     {"100000 100000\n", 1}, {"250000 100000\n", 3}, {"50000 100000\n", 1},
        {"800000 100000", 8},    {"", 0},                {"junk", 0},            {"100000\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(processorsOfCpuMax(c.cpuMax), c.processors) << c.cpuMax;
    // cgroup v1: cpu.cfs_quota_us is -1 when there is no quota.
    EXPECT_EQ(processorsOfQuota(-1, 100000), 0u);
    EXPECT_EQ(processorsOfQuota(300000, 100000), 3u);
    EXPECT_EQ(processorsOfQuota(300001, 100000), 4u);
    EXPECT_EQ(processorsOfQuota(1000, 0), 0u);
}

TEST(AvailableResources, MemoryTextsGiveBytes) {
    EXPECT_EQ(memAvailableOf("MemTotal:       32000000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n"), 2048u * 1024);
    EXPECT_EQ(memAvailableOf("MemAvailable: 1 kB\n"), 1024u);
    EXPECT_EQ(memAvailableOf("MemTotal: 5 kB\nXMemAvailable: 7 kB\n"), 0u);
    EXPECT_EQ(memAvailableOf(""), 0u);
    EXPECT_EQ(memoryLimitOf("max\n"), 0u);
    EXPECT_EQ(memoryLimitOf("536870912\n"), 536870912u);
    EXPECT_EQ(memoryLimitOf(""), 0u);
    EXPECT_GT(availableMemory(), 0u);
}

// The count follows the affinity mask, as nproc's does.
TEST(AvailableResources, ProcessorsFollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const int allowed = CPU_COUNT(&original);
    EXPECT_LE(usableProcessors(), uint32_t(allowed));
    EXPECT_GE(usableProcessors(), 1u);
    int first = 0;
    while (!CPU_ISSET(first, &original)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const uint32_t underOne = usableProcessors();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(underOne, 1u);
}

}  // namespace
}  // namespace zerva
