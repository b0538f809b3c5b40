// The listing's mode and time text.
#include "archive/entry_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zerva {
namespace {

TEST(ModeText, TypeAndPermissionsAsLsShowsThem) {
    EXPECT_EQ(modeText(S_IFREG | 0644), "-rw-r--r--");
    EXPECT_EQ(modeText(S_IFDIR | 0755), "drwxr-xr-x");
    EXPECT_EQ(modeText(S_IFLNK | 0777), "lrwxrwxrwx");
    // The set-user-ID bit shares the owner's execute column: lowercase s means execute is set too.
    EXPECT_EQ(modeText(S_IFREG | 04755), "-rwsr-xr-x");
    // Group digit 4 lacks execute, so the set-group-ID bit shows as a capital S.
    EXPECT_EQ(modeText(S_IFREG | 02644), "-rw-r-Sr--");
    EXPECT_EQ(modeText(S_IFDIR | 01777), "drwxrwxrwt");
    EXPECT_EQ(modeText(S_IFDIR | 01770), "drwxrwx--T");
    EXPECT_EQ(modeText(S_IFREG | 04000), "---S------");
    EXPECT_EQ(modeText(0), "?---------");
}

TEST(UtcTimeText, CalendarInUtc) {
    EXPECT_EQ(utcTimeText(0), "1970-01-01 00:00:00");
    // 2000 divides by 400, so it keeps its leap day.
    EXPECT_EQ(utcTimeText(951782400), "2000-02-29 00:00:00");
    EXPECT_EQ(utcTimeText(1798215815), "2026-12-25 16:23:35");
    // Negative times must round down to the previous day, not towards zero.
    EXPECT_EQ(utcTimeText(-1), "1969-12-31 23:59:59");
    // Exceeds 2147483647, so a signed 32-bit time would overflow.
    EXPECT_EQ(utcTimeText(4102444800), "2100-01-01 00:00:00");
}

}  // namespace
}  // namespace zerva
