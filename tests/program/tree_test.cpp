// Whole trees: archives whose trailer keeps each file's mode, owner and
// time and lists directories and symbolic links, extracted, compared,
// tested and listed; archives crafted by hand (level 0) where an entry
// must be one no walk would make.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "driver/archive_trailer.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

EntryMetadata metadata(uint32_t mode, int64_t seconds, uint32_t nanoseconds = 0, uint32_t owner = 65534) {
    EntryMetadata m;
    m.mode = mode;
    m.uid = owner;
    m.gid = owner;
    m.seconds = seconds;
    m.nanoseconds = nanoseconds;
    return m;
}

ExtraEntry directory(const std::string& name, uint32_t mode, int64_t seconds) {
    return ExtraEntry{directoryEntryKind, metadata(S_IFDIR | mode, seconds), name, ""};
}

ExtraEntry link(const std::string& name, const std::string& target, int64_t seconds = 1000) {
    return ExtraEntry{linkEntryKind, metadata(S_IFLNK | 0777, seconds), name, target};
}

struct CraftedFile {
    programtest::StoredFile file;
    FileMetadata metadata;
};

// A level-0 archive of these files with a trailer of the second kind.
std::string craftedArchive(const std::vector<CraftedFile>& files, const std::vector<ExtraEntry>& extras) {
    std::vector<programtest::StoredFile> stored;
    TrailerContents contents;
    for (const CraftedFile& f : files) {
        stored.push_back(f.file);
        contents.fileDigests.push_back(xxh64(f.file.bytes));
        contents.fileMetadata.push_back(f.metadata);
    }
    contents.extraEntries = extras;
    const std::string image = levelZeroImage(stored, "c");
    ContentDigest header;
    header.add(reinterpret_cast<const uint8_t*>(image.data()), image.find('\x1a') + 1);
    return image + trailerBytes(contents, header);
}

CraftedFile file(const std::string& name, const std::string& bytes, uint32_t mode, int64_t seconds,
                 uint32_t flags = 0) {
    return CraftedFile{{name, bytes}, FileMetadata{metadata(S_IFREG | mode, seconds, 7), flags}};
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string linkTarget(const std::string& path) {
    char text[4096];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string("(not a link)") : std::string(text, size_t(length));
}

TEST(TreeArchive, ExtractsModesTimesDirectoriesAndLinksThenComparesThem) {
    const std::string archive = craftedArchive(
        {file("tree/run.sh", "#!/bin/sh\n", 0755, 1600000000), file("tree/locked/inside", "in", 0444, 1500000000)},
        {directory("tree", 0750, 1400000000), directory("tree/locked", 0555, 1300000000),
         directory("tree/empty", 0700, 1200000000), link("tree/to-script", "run.sh"),
         link("tree/dangling", "../nowhere/at all")});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    umask(022);
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string lines =
        "dir\ttree: extracted  \ndir\ttree/locked: extracted  \ndir\ttree/empty: extracted  \n"
        "10\ttree/run.sh: extracted  \n2\ttree/locked/inside: extracted  \n"
        "link\ttree/to-script: extracted  \nlink\ttree/dangling: extracted  \n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);

    const struct stat script = statOf(dir / "tree/run.sh");
    EXPECT_EQ(script.st_mode & 07777, mode_t(0755));
    EXPECT_EQ(script.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(script.st_mtim.tv_nsec, 7);
    EXPECT_EQ(statOf(dir / "tree/locked/inside").st_mode & 07777, mode_t(0444));
    EXPECT_EQ(statOf(dir / "tree/locked").st_mode & 07777, mode_t(0555)) << "applied after its file was written";
    EXPECT_EQ(statOf(dir / "tree/locked").st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(statOf(dir / "tree").st_mode & 07777, mode_t(0750));
    EXPECT_EQ(statOf(dir / "tree").st_mtim.tv_sec, 1400000000) << "not moved by what was made inside it";
    EXPECT_EQ(statOf(dir / "tree/empty").st_mode & 07777, mode_t(0700));
    EXPECT_EQ(linkTarget(dir / "tree/to-script"), "run.sh");
    EXPECT_EQ(linkTarget(dir / "tree/dangling"), "../nowhere/at all");
    EXPECT_EQ(statOf(dir / "tree/dangling").st_mtim.tv_sec, 1000);
    const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
    EXPECT_EQ(script.st_uid, owner) << "root restores owners; anyone else keeps their own";

    // Once more: everything is there and identical (modes are no contents).
    ASSERT_EQ(chmod((dir / "tree/run.sh").c_str(), 0600), 0);
    const RunResult again = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.substr(0, lines.size()),
              "dir\ttree: identical  \ndir\ttree/locked: identical  \ndir\ttree/empty: identical  \n"
              "10\ttree/run.sh: identical  \n2\ttree/locked/inside: identical  \n"
              "link\ttree/to-script: identical  \nlink\ttree/dangling: identical  \n");
    EXPECT_EQ(statOf(dir / "tree/run.sh").st_mode & 07777, mode_t(0600)) << "an existing file is left alone";

    ASSERT_EQ(unlink((dir / "tree/dangling").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (dir / "tree/dangling").c_str()), 0);
    const RunResult differs = runZerva(dir.path(), {"a.zrv", "tree/dangling"});
    EXPECT_EQ(differs.status, 1);
    EXPECT_EQ(differs.out.substr(0, 28), "link\ttree/dangling: differs\n");
}

TEST(TreeArchive, ListsEveryEntryInTheFormOfLsL) {
    const std::string archive = craftedArchive({file("t/a.txt", "hello", 0644, 1798215815), file("t/s", "x", 04755, 0)},
                                               {directory("t", 0755, 86399), link("t/l", "a.txt", 951782400)});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    const RunResult r = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "a.zrv: level 0, checksums for every file\n"
              "drwxr-xr-x 65534/65534 1970-01-01 23:59:59          0  t\n"
              "-rw-r--r-- 65534/65534 2026-12-25 16:23:35          5  t/a.txt\n"
              "lrwxrwxrwx 65534/65534 2000-02-29 00:00:00          0  t/l -> a.txt\n"
              "-rwsr-xr-x 65534/65534 1970-01-01 00:00:00          1  t/s\n"
              "2 files, 6 bytes, 1 directory, 1 link\n");
    const RunResult chosen = runZerva(dir.path(), {"-l", "a.zrv", "t/l"});
    EXPECT_EQ(chosen.out,
              "a.zrv: level 0, checksums for every file\n"
              "lrwxrwxrwx 65534/65534 2000-02-29 00:00:00          0  t/l -> a.txt\n"
              "0 files, 0 bytes, 0 directories, 1 link\n");
}

TEST(TreeArchive, FileThatChangedWhileItWasStoredIsExtractedButNeverCalledGood) {
    const std::string archive = craftedArchive(
        {file("log.txt", "mixed", 0644, 100, changedWhileStoredFlag), file("ok.txt", "fine", 0644, 100)}, {});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    const std::string said = "changed while it was stored: this may not be any version of the file";
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "log.txt: " + said + "\n");
    EXPECT_EQ(r.out.substr(0, 0), "");
    EXPECT_NE(r.out.find("5\tlog.txt: extracted, but " + said + "\n4\tok.txt: extracted  \n"), std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(dir / "log.txt"), "mixed");

    const RunResult compared = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_NE(compared.out.find("5\tlog.txt: " + said + "\n4\tok.txt: identical  \n"), std::string::npos)
        << compared.out;

    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 1);
    EXPECT_NE(tested.out.find("5\tlog.txt: " + said + "\n4\tok.txt: ok\n"), std::string::npos) << tested.out;
    EXPECT_EQ(tested.err, "log.txt: " + said + "\n");
}

// A crafted archive that would write outside the tree through a link it
// makes, or put an entry where an earlier one stands: nothing lands
// outside, and every entry that cannot come out says why.
TEST(TreeArchive, LinksNeverLeadAWriteOutsideAndTakenNamesAreSkipped) {
    ScratchDirectory outer;
    const std::string work = outer / "work", outside = outer / "outside";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    const std::string archive = craftedArchive(
        {file("evil/x", "planted", 0644, 100), file("plain", "p", 0644, 100), file("plain/under", "u", 0644, 100)},
        {link("evil", outside), link("plain", "/etc/passwd"),
         link("deep/evil2", outside), directory("deep/evil2/sub", 0755, 100)});
    writeFile(work + "/a.zrv", archive);
    const RunResult r = runZerva(work, {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{}) << "nothing written outside";
    EXPECT_EQ(readFile(work + "/evil/x"), "planted") << "a file, in a directory of its own";
    EXPECT_EQ(readFile(work + "/plain"), "p");
    EXPECT_EQ(r.err,
              "plain/under: Not a directory\n"
              "evil: File exists\n"
              "plain: File exists\n"
              "deep/evil2: File exists\n");
    // Once a link stands (made by an earlier run), no file goes through it.
    ScratchDirectory again;
    ASSERT_EQ(symlink(outside.c_str(), (again / "evil").c_str()), 0);
    writeFile(again / "a.zrv", craftedArchive({file("evil/y", "planted", 0644, 100)}, {}));
    const RunResult through = runZerva(again.path(), {"a.zrv"});
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.err, "evil/y: unsafe path\n");
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{});
}

}  // namespace
}  // namespace zerva
