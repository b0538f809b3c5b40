// The figures of a run past 2 GiB: a coded file or an archive larger than a
// 32-bit size is shown as it is, never as a negative number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/run_summary.h"

namespace zerva {
namespace {

TEST(RunFigures, SixtyFourBitSizesAsTheyAre) {
    constexpr int64_t largestFile = INT32_MAX;        // 2^31 - 1, the largest header size
    constexpr int64_t codedLarger = largestFile + 1;  // stored noise takes a little more
    constexpr int64_t archiveLarger = largestFile + 59;
    EXPECT_EQ(codedSizeEnd(codedLarger), " -> 2147483648   \n");
    EXPECT_EQ(codedSizeEnd(12), " ->   12   \n");
    EXPECT_EQ(summaryFigures(true, archiveLarger, largestFile, 0), "2147483647 -> 2147483706");
    EXPECT_EQ(summaryFigures(false, archiveLarger, largestFile, 0), "2147483706 -> 2147483647");
    EXPECT_EQ(summaryFigures(true, int64_t(5) << 32, int64_t(3) << 32, 2000),
              "12884901888 -> 21474836480 (13.3333 bpc) in 2.00 sec (6442450.944 KB/sec)");
    EXPECT_EQ(summaryFigures(false, 23, 0, 1000), "23 -> 0");  // no rates without files
}

// A coded size that could not be measured (the archive's position lost on
// a full disk) is said to be unknown, never shown as a negative number.
TEST(RunFigures, UnknownSizesSaySo) {
    EXPECT_EQ(codedSizeEnd(-1), " -> size unknown   \n");
    EXPECT_EQ(codedSizeEnd(-2095), " -> size unknown   \n");
    EXPECT_EQ(chosenSummaryFigures(907, 23, 122, 0), "907 -> 23 (chosen of 122 bytes)");
    EXPECT_EQ(chosenSummaryFigures(907, 0, 122, 1500), "907 -> 0 (chosen of 122 bytes) in 1.50 sec");
}

}  // namespace
}  // namespace zerva
