// The reading side as a user of tar or unzip expects it: chosen names as
// shell patterns and nothing decoded past the last chosen file, an
// existing file replaced with --overwrite, the -C directory made, owners
// listed by name, -q, and a compared tree's files that the archive lacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

// A small tree stored at level 1: tree/a.txt, tree/b.txt, tree/sub/c.txt,
// tree/sub/d.bin and a file whose name is a pattern's text, tree/lit*.
class StoredTree : public testing::Test {
protected:
    void SetUp() override {
        mkdir((source / "tree").c_str(), 0755);
        mkdir((source / "tree/sub").c_str(), 0755);
        for (const char* name : {"tree/a.txt", "tree/b.txt", "tree/sub/c.txt", "tree/sub/d.bin", "tree/lit*"}) {
            const std::string contents = std::string("contents of ") + name + "\n";
            writeFile(source / name, contents);
            storedBytes += contents.size();
        }
        const RunResult created = runZerva(source.path(), {"-1", "a.zrv", "tree"});
        ASSERT_EQ(created.status, 0) << created.err;
        archive = source / "a.zrv";
    }
    RunResult extract(const std::vector<std::string>& names, const RunOptions& options = {}) {
        std::vector<std::string> args{archive};
        args.insert(args.end(), names.begin(), names.end());
        return runZerva(target.path(), args, options);
    }
    std::vector<std::string> extractedUnder(const std::string& directory) {
        std::vector<std::string> found;
        for (const std::string& name : entriesOf(target / directory)) {
            struct stat info;
            if (lstat((target / (directory + "/" + name)).c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                for (const std::string& inner : extractedUnder(directory + "/" + name)) found.push_back(inner);
            } else {
                found.push_back(directory + "/" + name);
            }
        }
        return found;
    }

    ScratchDirectory source, target;
    std::string archive;
    size_t storedBytes = 0;
};

TEST_F(StoredTree, ChosenPatternsMatchAsTheShellDoes) {
    struct Case {
        const char* given;
        std::vector<std::string> extracted;
    };
    const Case cases[] = {
        {"tree/*.txt", {"tree/a.txt", "tree/b.txt"}},  // '*' does not cross '/'
        {"tree/*/*.txt", {"tree/sub/c.txt"}},
        {"tree/s*", {"tree/sub/c.txt", "tree/sub/d.bin"}},  // a matched directory brings what it holds
        {"tree/?.txt", {"tree/a.txt", "tree/b.txt"}},
        {"tree/[b-c].txt", {"tree/b.txt"}},
        {"tree/lit*", {"tree/lit*"}},  // stored as it is: not a pattern
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(target / "tree");
        const RunResult r = extract({c.given});
        EXPECT_EQ(r.status, 0) << c.given << "\n" << r.err;
        EXPECT_EQ(extractedUnder("tree"), c.extracted) << c.given;
    }
}

TEST_F(StoredTree, APatternThatMatchesNothingIsNotInTheArchive) {
    const RunResult r = extract({"tree/*.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tree/*.c: not in the archive"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(target / "tree"));
}

// The summary counts the chosen files' bytes; with none chosen nothing is
// decoded and it counts none.
TEST_F(StoredTree, SummaryCountsWhatWasChosen) {
    const std::string stored = std::to_string(storedBytes);
    struct Case {
        std::vector<std::string> given;
        std::string figures;
        int status;
    };
    const Case cases[] = {
        {{"tree/a.txt"}, " -> 23 (chosen of " + stored + " bytes)", 0},
        {{"tree/REDAME"}, " -> 0 (chosen of " + stored + " bytes)", 1},
    };
    for (const Case& c : cases) {
        const RunResult r = extract(c.given);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.figures), std::string::npos) << r.out;
    }
}

// A -C directory that does not exist is made, with one note; one that
// cannot be made is named as the -C directory.
TEST_F(StoredTree, MissingDirectoryOfMinusCIsMade) {
    RunResult r = runZerva(target.path(), {"-C", "new/deeper", archive, "tree/a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "-C new/deeper: directory made\n");
    EXPECT_EQ(readFile(target / "new/deeper/tree/a.txt"), "contents of tree/a.txt\n");
    struct stat info;
    ASSERT_EQ(stat((target / "new/deeper").c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask);

    writeFile(target / "plain", "");
    r = runZerva(target.path(), {"-C", "plain/x", archive});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-C plain/x: Not a directory\n");
}

// Comparing a tree as diff -r does: a file or directory that a stored
// directory holds on disk but the archive does not is said, with status 1,
// from a file and from a pipe; a chosen directory is compared alone.
TEST_F(StoredTree, NamesOnlyOnDiskAreSaid) {
    ASSERT_EQ(extract({}).status, 0);
    EXPECT_EQ(extract({}).status, 0) << "a tree just extracted is identical";
    writeFile(target / "tree/new.txt", "new\n");
    mkdir((target / "tree/sub/newer").c_str(), 0755);
    writeFile(target / "tree/sub/newer/inside", "not said: its directory is\n");
    RunOptions fromPipe;
    fromPipe.input = readFile(archive);
    struct Case {
        std::vector<std::string> args;
        const RunOptions& options;
        std::string err;
    };
    const RunOptions fromFile;
    const Case cases[] = {
        {{archive}, fromFile, "tree/new.txt: only on disk\ntree/sub/newer: only on disk\n"},
        {{"-x", "-"}, fromPipe, "tree/new.txt: only on disk\ntree/sub/newer: only on disk\n"},
        {{archive, "tree/sub"}, fromFile, "tree/sub/newer: only on disk\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = runZerva(target.path(), c.args, c.options);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
}

// --overwrite replaces a file that differs (a new file renamed over it),
// leaves an identical one as it is, and neither follows nor replaces a
// symbolic link.
TEST_F(StoredTree, OverwriteReplacesOnlyRegularFilesThatDiffer) {
    ASSERT_EQ(extract({}).status, 0);
    const auto inode = [&](const std::string& name) {
        struct stat info;
        return lstat((target / name).c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    writeFile(target / "tree/a.txt", "altered\n");
    writeFile(target / "outside", "not to be touched\n");
    ASSERT_EQ(unlink((target / "tree/b.txt").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (target / "tree/b.txt").c_str()), 0);
    const ino_t identical = inode("tree/sub/c.txt");

    const RunResult replaced = runZerva(target.path(), {"--overwrite", archive});
    EXPECT_EQ(replaced.status, 1) << "the link is not replaced";
    EXPECT_EQ(replaced.err, "tree/b.txt: symbolic link, not replaced\n");
    EXPECT_NE(replaced.out.find("tree/a.txt: replaced"), std::string::npos) << replaced.out;
    EXPECT_NE(replaced.out.find("tree/sub/c.txt: identical"), std::string::npos) << replaced.out;
    EXPECT_EQ(readFile(target / "tree/a.txt"), "contents of tree/a.txt\n");
    EXPECT_EQ(readFile(target / "outside"), "not to be touched\n");
    EXPECT_EQ(inode("tree/sub/c.txt"), identical);
    EXPECT_EQ(entriesOf(target / "tree"), (std::vector<std::string>{"a.txt", "b.txt", "lit*", "sub"}))
        << "no file in work left behind";

    const RunResult refused = runZerva(target.path(), {"--overwrite", "-t", archive});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Options -t and --overwrite cannot be combined\n");
}

// -q leaves out the file lines, from a file and from a pipe, creating,
// extracting, comparing and testing; a failure and the summary stay.
TEST_F(StoredTree, QuietRunsPrintOnlyTheSummary) {
    RunOptions fromPipe;
    fromPipe.input = readFile(archive);
    struct Case {
        std::vector<std::string> args;
        const RunOptions* options;
    };
    const RunOptions fromFile;
    const Case cases[] = {
        {{"-q", archive}, &fromFile},       // extracts
        {{"--quiet", archive}, &fromFile},  // compares
        {{"-q", "-t", archive}, &fromFile}, {{"-q", "-t", "-"}, &fromPipe}, {{"-q", "-c", "b.zrv", "tree"}, &fromFile},
    };
    for (const Case& c : cases) {
        const RunResult r = runZerva(target.path(), c.args, *c.options);
        EXPECT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_NE(r.out.find(" -> "), std::string::npos) << r.out;
    }
    writeFile(target / "tree/a.txt", "altered\n");
    const Case differing[] = {{{"-q", archive}, &fromFile}, {{"-q", "-x", "-"}, &fromPipe}};
    for (const Case& c : differing) {
        const RunResult r = runZerva(target.path(), c.args, *c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tree/a.txt: differ at 0"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

// A segmented archive of the same tree chooses by patterns, leaves out
// its file lines with -q, replaces with --overwrite and says the names only
// on disk, as a single stream does.
TEST_F(StoredTree, SegmentedArchiveChoosesQuietensReplacesAndComparesAlike) {
    const RunResult made = runZerva(source.path(), {"-1", "--segment-size", "1M", "s.zrv", "tree"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string segmented = source / "s.zrv";
    const RunResult chosen = runZerva(target.path(), {segmented, "tree/*.txt"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(extractedUnder("tree"), (std::vector<std::string>{"tree/a.txt", "tree/b.txt"}));

    const RunResult quiet = runZerva(target.path(), {"-q", segmented});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;

    writeFile(target / "tree/a.txt", "altered\n");
    writeFile(target / "tree/new.txt", "new\n");
    const RunResult replaced = runZerva(target.path(), {"--overwrite", segmented});
    EXPECT_EQ(replaced.status, 1) << "a name only on disk";
    EXPECT_EQ(replaced.err, "tree/new.txt: only on disk\n");
    EXPECT_NE(replaced.out.find("tree/a.txt: replaced"), std::string::npos) << replaced.out;
    EXPECT_EQ(readFile(target / "tree/a.txt"), "contents of tree/a.txt\n");
}

// The long listing names owners as ls -l does (a number that no user or
// group has stays a number) and shows times in the run's local time.
TEST(LongListing, OwnersByNameAndTimesInLocalTime) {
    ScratchDirectory dir;
    writeFile(dir / "named", "n\n");
    writeFile(dir / "unnamed", "u\n");
    constexpr uid_t noSuchOwner = 4242424;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "unnamed").c_str(), noSuchOwner, noSuchOwner), 0);
    }
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
    for (const char* name : {"named", "unnamed"}) ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    ASSERT_EQ(runZerva(dir.path(), {"-0", "a.zrv", "named", "unnamed"}).status, 0);

    struct Case {
        const char* timeZone;
        const char* shown;
    };
    const Case cases[] = {{"UTC", "2023-11-14 22:13:20"}, {"EAST-3", "2023-11-15 01:13:20"}};
    for (const Case& c : cases) {
        RunOptions options;
        options.timeZone = c.timeZone;
        const RunResult r = runZerva(dir.path(), {"-l", "a.zrv"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string named = listedOwners(geteuid(), getegid()) + " " + c.shown;
        EXPECT_NE(r.out.find(named + "          2  named\n"), std::string::npos) << r.out;
        if (root) {
            EXPECT_NE(r.out.find("4242424/4242424 " + std::string(c.shown)), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace zerva
