// Restoring modes, owners and times of files, links and directories.
#include "files/entry_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zerva {
namespace {

// Checks that stored modes, owners and times reach files, links and directories on a real file
// system. Each fixture test works in its own temporary directory, reached through the open
// descriptor base_, and reads the outcome back with lstat besides checking what the calls return.
// Expectations branch on whether the process is privileged, as owners and setuid bits are restored
// only then.
class EntryRestoreTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zerva-restore-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        base_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(base_, 0);
    }
    void TearDown() override {
        close(base_);
        std::error_code ignored;
        // Tests leave directories without write permission, whose entries an ordinary user could
        // not remove. Each one is opened up when visited, before the iterator descends into it.
        // Links are passed over because is_directory and chmod would both follow them.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(root_, ignored);
    }
    struct stat statOf(const std::string& name) const {
        struct stat info {};
        // lstat reports a link itself, not what it points to. If it fails, the zeroed structure is
        // returned and the test goes on with a recorded failure.
        EXPECT_EQ(lstat((root_ + "/" + name).c_str(), &info), 0) << name;
        return info;
    }
    static EntryMetadata metadata(uint32_t mode, int64_t seconds, uint32_t nanoseconds) {
        EntryMetadata m;
        m.mode = mode;
        // Not root's id, so in a privileged run a restored owner differs from the one a new file
        // starts with.
        m.uid = 65534;
        m.gid = 65534;
        m.seconds = seconds;
        m.nanoseconds = nanoseconds;
        return m;
    }

    std::string root_;
    int base_ = -1;
};

TEST(RestoredMode, RootKeepsEveryBitOthersGetTheUmaskWithoutSetuidOrSetgid) {
    const RestoreRules root{true, 022}, user{false, 027};
    EXPECT_EQ(restoredMode(S_IFREG | 04755, root), mode_t(04755));
    EXPECT_EQ(restoredMode(S_IFDIR | 01777, root), mode_t(01777));
    // Setuid and setgid go first, 06755 to 0755, then the umask: 0755 & ~027 = 0750. The sticky
    // bit in the next case is kept.
    EXPECT_EQ(restoredMode(S_IFREG | 06755, user), mode_t(0750));
    EXPECT_EQ(restoredMode(S_IFDIR | 01777, user), mode_t(01750));
    EXPECT_EQ(restoredMode(S_IFREG | 0444, user), mode_t(0440));
}

TEST_F(EntryRestoreTest, FileGetsModeTimeAndAsRootItsOwner) {
    const int fd = openat(base_, "f", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const RestoreRules rules = rulesOfThisProcess();
    EXPECT_TRUE(applyMetadata(fd, metadata(S_IFREG | 04750, 1234567890, 123456789), rules));
    close(fd);
    const struct stat info = statOf("f");
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    EXPECT_GT(info.st_atim.tv_sec, 1234567890);  // the time of extraction
    if (rules.privileged) {
        // On Linux a change of owner clears setuid on an executable file, so this bit survives
        // only if the mode is set after the owner.
        EXPECT_EQ(info.st_mode & 07777, mode_t(04750));
        EXPECT_EQ(info.st_uid, uid_t(65534));
        EXPECT_EQ(info.st_gid, gid_t(65534));
    } else {
        EXPECT_EQ(info.st_mode & 07777, mode_t(0750) & ~rules.umask);
        EXPECT_EQ(info.st_uid, geteuid());
    }
}

// Stored values the kernel reads as markers ("now", "omit", "leave the
// owner") or refuses would silently give the file something else: they are
// not restored, and the call says so.
TEST_F(EntryRestoreTest, StoredValuesThatTheKernelWouldReadAsMarkersAreNotRestored) {
    const RestoreRules rules = rulesOfThisProcess();
    struct Case {
        const char* what;
        uint32_t nanoseconds;
        uint32_t owner;
        bool failsForEveryone;  // else only as root, where owners are restored
    };
    const Case cases[] = {
        {"the kernel's now", 0x3fffffff, 65534, true},
        {"the kernel's omit", 0x3ffffffe, 65534, true},
        {"a second's worth", 1000000000, 65534, true},
        {"uid and gid of all bits", 0, 0xffffffff, false},
    };
    for (const Case& c : cases) {
        // The case's index makes the name unique, f0 to f3, as O_EXCL refuses an existing file.
        const std::string name = std::string("f") + std::to_string(&c - cases);
        const int fd = openat(base_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        EntryMetadata stored = metadata(S_IFREG | 0640, 1234567890, c.nanoseconds);
        stored.uid = stored.gid = c.owner;
        const bool applied = applyMetadata(fd, stored, rules);
        close(fd);
        // Success is expected in one case only: the all-bits owner without privilege, where owners
        // are not restored at all.
        EXPECT_EQ(applied, !(c.failsForEveryone || rules.privileged)) << c.what;
        if (!applied) {
            // The value has to last from applyMetadata to here, so a call added in between could
            // overwrite it.
            EXPECT_EQ(errno, EINVAL) << c.what;
        }
        EXPECT_EQ(statOf(name).st_mode & 0777, mode_t(0640) & ~rules.umask) << c.what << ": the mode is restored";
        if (c.failsForEveryone) {
            EXPECT_NE(statOf(name).st_mtim.tv_sec, 1234567890) << c.what;
        }
    }
}

TEST_F(EntryRestoreTest, LinkIsMadeWithItsTimeWithoutFollowingIt) {
    ASSERT_EQ(mkdirat(base_, "d", 0755), 0);
    ExtractionTarget target;
    ASSERT_EQ(openExtractionTarget(base_, "d/link", target), TargetFailure::none);
    const RestoreRules rules = rulesOfThisProcess();
    // The target does not exist, so a later step that followed the link would fail instead of
    // setting the link's time.
    ASSERT_TRUE(makeLink(target, "../missing/target"));
    EXPECT_TRUE(restoreLinkMetadata(target, metadata(S_IFLNK | 0777, 1000000000, 5), rules));
    const struct stat info = statOf("d/link");
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 5);
    char text[64] = {};
    // The text is 17 characters long. readlinkat adds no terminator; the zeroed buffer and the
    // size less one provide it.
    EXPECT_EQ(readlinkat(base_, "d/link", text, sizeof text - 1), 17);
    EXPECT_STREQ(text, "../missing/target");
    EXPECT_FALSE(makeLink(target, "other"));
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(EntryRestoreTest, DirectoriesGetTheirModesDeepestFirstAndNeverThroughALink) {
    ASSERT_EQ(mkdirat(base_, "top", 0755), 0);
    ASSERT_EQ(mkdirat(base_, "top/inner", 0755), 0);
    ASSERT_EQ(mkdirat(base_, "elsewhere", 0755), 0);
    ASSERT_EQ(symlinkat("elsewhere", base_, "swapped"), 0);
    RestoreRules rules = rulesOfThisProcess();
    rules.privileged = false;  // the owners stay; only modes and times are looked at
    rules.umask = 0;
    PendingDirectories pending;
    pending.add("top", metadata(S_IFDIR | 0555, 100, 1));
    pending.add("top/inner", metadata(S_IFDIR | 0500, 200, 2));
    // Recorded as a directory, but a link on disk: following it would change elsewhere from 0755
    // to 0700.
    pending.add("swapped", metadata(S_IFDIR | 0700, 300, 3));
    testing::internal::CaptureStderr();
    // One failure makes the whole result false, yet the other two directories must still get their
    // modes and times.
    EXPECT_FALSE(pending.applyAll(base_, rules));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "swapped: mode and time not restored: Not a directory\n");
    EXPECT_EQ(statOf("top").st_mode & 07777, mode_t(0555));
    EXPECT_EQ(statOf("top").st_mtim.tv_sec, 100);
    EXPECT_EQ(statOf("top/inner").st_mode & 07777, mode_t(0500));
    EXPECT_EQ(statOf("top/inner").st_mtim.tv_nsec, 2);
    EXPECT_EQ(statOf("elsewhere").st_mode & 07777, mode_t(0755));
}

}  // namespace
}  // namespace zerva
