// The walk of given directories: what becomes a file line, a directory or
// a link entry, in which order, and what is reported and left out.
#include "files/tree_walk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zerva {
namespace {

// Each test runs with its own temporary directory as the current one. Names can then be given
// relative to it, and names and messages compared literally with no random part in them.
class TreeWalkTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zerva-walk-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // On success getcwd returns the buffer it was given and on failure null, so this one
        // comparison covers both.
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(root_.c_str()), 0);
    }
    void TearDown() override {
        // The process leaves the directory before it is removed, so the next test starts from a
        // directory that still exists.
        EXPECT_EQ(chdir(previous_), 0);
        std::error_code ignored;
        // Tests make directories without write or read permission, which would stop an ordinary
        // user from emptying them. The iterator enters a directory on increment, after the body
        // has run, so the mode is opened up in time. Links are passed over because chmod would
        // change their target.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(root_, ignored);
    }
    static void makeFile(const std::string& name) { std::ofstream(name) << name; }
    static std::vector<std::string> extraNames(const WalkedNames& walked) {
        std::vector<std::string> names;
        for (const ExtraEntry& e : walked.extras) names.push_back(std::string(1, e.kind) + " " + e.name);
        return names;
    }

    std::string root_;
    char previous_[4096];
};

TEST_F(TreeWalkTest, WalksInByteOrderParentsFirstWithoutFollowingLinks) {
    ASSERT_EQ(mkdir("t", 0755), 0);
    ASSERT_EQ(mkdir("t/sub", 0700), 0);
    // The modes 0555 and 0700 have no write bit for group or others, so the usual umask of 022
    // leaves them as given and they can be compared exactly below.
    ASSERT_EQ(mkdir("t/empty", 0555), 0);
    ASSERT_EQ(mkdir("outside", 0755), 0);
    makeFile("outside/never");
    makeFile("t/b");
    makeFile("t/B");
    // The name starts with byte 0xC3, which sorts after every ASCII letter when bytes are compared
    // unsigned. It therefore comes after "sub", just as 'B' (0x42) comes before 'b' (0x62).
    makeFile("t/\xc3\xa9 x");
    makeFile("t/sub/z");
    ASSERT_EQ(symlink("../outside", "t/link"), 0);
    ASSERT_EQ(symlink("missing", "t/sub/dangling"), 0);
    ASSERT_EQ(mkfifo("t/fifo", 0644), 0);
    ASSERT_EQ(symlink("t", "given-link"), 0);
    makeFile("plain");

    testing::internal::CaptureStderr();
    // A link given by name is walked as the directory it points to, while links met inside become
    // 'l' entries. A missing name goes on as a file line without clearing everyEntryTaken.
    const WalkedNames walked = walkNames({"t/", "plain", "no-such", "given-link"});
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(walked.everyEntryTaken);
    const std::vector<std::string> files{
        "t/B",     "t/b",          "t/sub/z",      "t/\xc3\xa9 x",     "plain",
        "no-such", "given-link/B", "given-link/b", "given-link/sub/z", "given-link/\xc3\xa9 x"};
    EXPECT_EQ(walked.files, files);
    const std::vector<std::string> extras{
        "d t",          "d t/empty",          "l t/link",          "d t/sub",          "l t/sub/dangling",
        "d given-link", "d given-link/empty", "l given-link/link", "d given-link/sub", "l given-link/sub/dangling"};
    EXPECT_EQ(extraNames(walked), extras);
    EXPECT_EQ(walked.extras[2].target, "../outside");
    EXPECT_EQ(walked.extras[4].target, "missing");
    EXPECT_EQ(walked.extras[1].entry.mode, uint32_t(S_IFDIR | 0555));
    EXPECT_EQ(walked.extras[3].entry.mode, uint32_t(S_IFDIR | 0700));
    EXPECT_TRUE(S_ISLNK(walked.extras[2].entry.mode));
    // The fifo is reported once for each way it is reached, and leaving it out still counts as
    // every entry taken.
    EXPECT_EQ(err, "t/fifo: special file not stored\ngiven-link/fifo: special file not stored\n");
}

TEST_F(TreeWalkTest, LeavesOutWhatCannotBeReadOrCarried) {
    ASSERT_EQ(mkdir("t", 0755), 0);
    ASSERT_EQ(mkdir("t/a", 0755), 0);
    makeFile("t/a/kept");
    const std::string longName(200, 'n');
    // The names are 403 and 604 bytes long. The first is expected as an entry and the second is
    // not, so the limit on a name lies between them.
    const std::string twice = "t/" + longName + "/" + longName, thrice = twice + "/" + longName;
    ASSERT_EQ(mkdir(("t/" + longName).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(twice.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(thrice.c_str(), 0755), 0);
    makeFile(thrice + "/never");
    makeFile("t/line\nfeed");
    // The 300 bytes are in the link's target, not its name, and the entry is expected to be kept.
    ASSERT_EQ(symlink(std::string(300, 'x').c_str(), "t/carried"), 0);
    ASSERT_EQ(symlink("x", "t/cr\rname"), 0);

    testing::internal::CaptureStderr();
    const WalkedNames walked = walkNames({"t"});
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(walked.everyEntryTaken);
    // The file line reports its own name; a directory too long for an
    // entry is left out with all it holds, reported once.
    EXPECT_EQ(walked.files, (std::vector<std::string>{"t/a/kept", "t/line\nfeed"}));
    EXPECT_EQ(extraNames(walked),
              (std::vector<std::string>{"d t", "d t/a", "l t/carried", "d t/" + longName, "d " + twice}));
    EXPECT_EQ(err, "t/cr\\x0dname: name cannot be stored\n" + thrice + ": name cannot be stored\n");
}

TEST_F(TreeWalkTest, ReportsADirectoryThatCannotBeRead) {
    // Root is not held back by permission bits, so the directory of mode 0 would be read and no
    // message would come.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    ASSERT_EQ(mkdir("t", 0755), 0);
    ASSERT_EQ(mkdir("t/closed", 0), 0);
    testing::internal::CaptureStderr();
    const WalkedNames walked = walkNames({"t"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(walked.everyEntryTaken);
    // The closed directory does not appear even as an entry of its own; only its parent does.
    EXPECT_EQ(extraNames(walked), (std::vector<std::string>{"d t"}));
    EXPECT_EQ(err, "t/closed: Permission denied\n");
}

TEST(JoinedName, TrailingSlashNotDoubled) {
    EXPECT_EQ(joinedName("dir", "a"), "dir/a");
    EXPECT_EQ(joinedName("dir/", "a"), "dir/a");
    EXPECT_EQ(joinedName("/", "etc"), "/etc");
}

}  // namespace
}  // namespace zerva
