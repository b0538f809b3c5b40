// Whole trees: archives whose trailer keeps each file's mode, owner and
// time and lists directories and symbolic links, extracted, compared,
// tested and listed; archives crafted by hand (level 0) where an entry
// must be one no walk would make.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_trailer_check.h"
#include "format/archive_trailer.h"
#include "framework/content_digest.h"
#include "format/segment_index.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "failure_lines.h"
#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

// The owner number goes in as both user and group. The mode must already hold the file type bits;
// the three makers below add them to the permission bits their callers give.
EntryMetadata metadata(uint32_t mode, int64_t seconds, uint32_t nanoseconds = 0, uint32_t owner = 65534) {
    EntryMetadata m;
    m.mode = mode;
    m.uid = owner;
    m.gid = owner;
    m.seconds = seconds;
    m.nanoseconds = nanoseconds;
    return m;
}

// `mode` is permission bits only. A directory has no target, so the last field stays empty.
ExtraEntry directory(const std::string& name, uint32_t mode, int64_t seconds) {
    return ExtraEntry{directoryEntryKind, metadata(S_IFDIR | mode, seconds), name, ""};
}

// A link carries 0777, as Linux shows every link. The default time of 1000 seconds is what the
// extraction test later expects of tree/dangling.
ExtraEntry link(const std::string& name, const std::string& target, int64_t seconds = 1000) {
    return ExtraEntry{linkEntryKind, metadata(S_IFLNK | 0777, seconds), name, target};
}

// Keeps a file's name and bytes, which go into header and body, together with its metadata, which
// goes into the trailer only.
struct CraftedFile {
    programtest::StoredFile file;
    FileMetadata metadata;
};

// A level-0 archive of these files with a trailer of the second kind.
std::string craftedArchive(const std::vector<CraftedFile>& files, const std::vector<ExtraEntry>& extras) {
    // Three lists are filled in one pass, so position i means the same file in each: its header
    // line, its digest and its metadata. Adding to one without the others would shift every later
    // file.
    std::vector<programtest::StoredFile> stored;
    TrailerContents contents;
    for (const CraftedFile& f : files) {
        stored.push_back(f.file);
        contents.fileDigests.push_back(xxh64(f.file.bytes));
        contents.fileMetadata.push_back(f.metadata);
    }
    contents.extraEntries = extras;
    const std::string image = levelZeroImage(stored, "c");
    // The digest of the header covers the image from its first byte up to and including the 0x1a
    // that ends the file lines, hence the + 1. The body stays out of it, since each file's bytes
    // have their own digest. Names in these tests must not contain 0x1a, or the search would stop
    // too early.
    ContentDigest header;
    header.add(reinterpret_cast<const uint8_t*>(image.data()), image.find('\x1a') + 1);
    return image + trailerBytes(contents, header);
}

// Every file gets 7 nanoseconds, so that a time restored only to the second shows up in the
// extraction test.
CraftedFile file(const std::string& name, const std::string& bytes, uint32_t mode, int64_t seconds,
                 uint32_t flags = 0) {
    return CraftedFile{{name, bytes}, FileMetadata{metadata(S_IFREG | mode, seconds, 7), flags}};
}

// lstat describes a link itself, so a dangling one can be examined too. If the call fails the test
// is marked failed but goes on with a zeroed struct, not with leftover memory.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// readlink writes no terminating zero, so the string is built from the returned length. Anything
// that is no link gives a text that matches no target used here and reads well in a failure
// message.
std::string linkTarget(const std::string& path) {
    char text[4096];
    const ssize_t length = readlink(path.c_str(), text, sizeof text);
    return length < 0 ? std::string("(not a link)") : std::string(text, size_t(length));
}

// Takes one archive through four kinds of run: extraction into an empty directory, comparison with
// what is there, comparison with a link that was changed, and a choice of entries read from a
// pipe. The first three share a directory, and each depends on what the one before it left there.
TEST(TreeArchive, ExtractsModesTimesDirectoriesAndLinksThenComparesThem) {
    // Every entry has its own time, so a time given to the wrong entry is noticed. The file inside
    // tree/locked can only be made by an ordinary user while that directory is still writable, so
    // its 0555 has to come last.
    const std::string archive = craftedArchive(
        {file("tree/run.sh", "#!/bin/sh\n", 0755, 1600000000), file("tree/locked/inside", "in", 0444, 1500000000)},
        {directory("tree", 0750, 1400000000), directory("tree/locked", 0555, 1300000000),
         directory("tree/empty", 0700, 1200000000), link("tree/to-script", "run.sh"),
         link("tree/dangling", "../nowhere/at all")});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    // None of the modes in this archive has a bit that 022 takes away (group write or write for
    // others), so the same modes are expected whether or not the mask is applied.
    umask(022);
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Directories come first, then files in header order, then links. Files start with their size,
    // as 10 for the bytes of "#!/bin/sh\n", the other entries with their kind.
    const std::string lines =
        "dir\ttree: extracted  \ndir\ttree/locked: extracted  \ndir\ttree/empty: extracted  \n"
        "10\ttree/run.sh: extracted  \n2\ttree/locked/inside: extracted  \n"
        "link\ttree/to-script: extracted  \nlink\ttree/dangling: extracted  \n";
    // Only the beginning is compared; whatever the program writes after the entries is left open.
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);

    const struct stat script = statOf(dir / "tree/run.sh");
    // The mask 07777 drops the file type from st_mode and keeps the permissions with setuid,
    // setgid and sticky.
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
    // 65534 is the owner that metadata() stores by default, so root must end up with it. For
    // anyone else the files belong to the user who ran the test.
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

    // The link is replaced by one to another target, and naming it limits the run to this entry.
    // The 28 characters compared are the whole line: 5 for "link" and the tab, 13 for the name, 9
    // for ": differs" and 1 for the line end.
    ASSERT_EQ(unlink((dir / "tree/dangling").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (dir / "tree/dangling").c_str()), 0);
    const RunResult differs = runZerva(dir.path(), {"a.zrv", "tree/dangling"});
    EXPECT_EQ(differs.status, 1);
    EXPECT_EQ(differs.out.substr(0, 28), "link\ttree/dangling: differs\n");
    // The expected text is derived from the run's own standard output, so both streams have to
    // tell of the same failures.
    EXPECT_EQ(differs.err, failuresOnLines(differs.out)) << "named on standard error like every failure";

    // From a pipe the entries come at the end: a name that no file line
    // holds is said at once, and the entry of that name is still made.
    ScratchDirectory piped;
    // The archive's bytes become standard input and "-" stands for the archive's name. The
    // directory is a new one, so the entries are extracted, not compared, and the parent "tree",
    // which is not among the chosen names, has to be made on the way. The early messages do not
    // make the run fail.
    RunOptions fromPipe;
    fromPipe.input = archive;
    const RunResult chosen = runZerva(piped.path(), {"-x", "-", "tree/empty", "tree/to-script"}, fromPipe);
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "tree/empty: not in the archive's header\ntree/to-script: not in the archive's header\n");
    const std::string chosenLines = "dir\ttree/empty: extracted  \nlink\ttree/to-script: extracted  \n";
    EXPECT_EQ(chosen.out.substr(0, chosenLines.size()), chosenLines);
    EXPECT_EQ(linkTarget(piped / "tree/to-script"), "run.sh");
}

TEST(TreeArchive, ListsEveryEntryInTheFormOfLsL) {
    const std::string archive = craftedArchive({file("t/a.txt", "hello", 0644, 1798215815), file("t/s", "x", 04755, 0)},
                                               {directory("t", 0755, 86399), link("t/l", "a.txt", 951782400)});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    const std::string owners = listedOwners(65534, 65534);
    const RunResult r = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "a.zrv: level 0, checksums for every file\n"
              "drwxr-xr-x " + owners + " 1970-01-01 23:59:59          0  t\n"
              "-rw-r--r-- " + owners + " 2026-12-25 16:23:35          5  t/a.txt\n"
              "lrwxrwxrwx " + owners + " 2000-02-29 00:00:00          0  t/l -> a.txt\n"
              "-rwsr-xr-x " + owners + " 1970-01-01 00:00:00          1  t/s\n"
              "2 files, 6 bytes, 1 directory, 1 link\n");
    const RunResult chosen = runZerva(dir.path(), {"-l", "a.zrv", "t/l"});
    EXPECT_EQ(chosen.out,
              "a.zrv: level 0, checksums for every file\n"
              "lrwxrwxrwx " + owners + " 2000-02-29 00:00:00          0  t/l -> a.txt\n"
              "0 files, 0 bytes, 0 directories, 1 link\n");
}

// log.txt is intact as far as its checksum goes; only the flag in its metadata marks it.
// Extraction, comparison and test must each end with status 1 for it, while ok.txt beside it gets
// its usual word.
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

    // The file on disk now holds exactly the stored bytes, so a comparison of contents alone would
    // say identical. The flag has to win over that result.
    const RunResult compared = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_NE(compared.out.find("5\tlog.txt: " + said + "\n4\tok.txt: identical  \n"), std::string::npos)
        << compared.out;

    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 1);
    EXPECT_NE(tested.out.find("5\tlog.txt: " + said + "\n4\tok.txt: ok\n"), std::string::npos) << tested.out;
    EXPECT_EQ(tested.err, "log.txt: " + said + "\n");
}

// Has to equal the "1M" that the round trips pass to --segment-size, because the sizes of the
// large test files are worked out from it.
constexpr uint64_t segmentOfOneMiB = uint64_t(1) << 20;

// A level-0 segmented archive of these files in segments of 1 MiB: each
// member a crafted archive of its parts, every part with its file's
// metadata (the flags only with the file's first part, as when the file
// changed while that part was read), the extra entries in the first member.
std::string craftedSegmentedArchive(const std::vector<CraftedFile>& files, const std::vector<ExtraEntry>& extras) {
    SegmentedHeader header;
    header.level = 0;
    header.segmentSize = segmentOfOneMiB;
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const CraftedFile& f : files) {
        header.files.push_back({f.file.bytes.size(), f.file.name});
        sizes.push_back(f.file.bytes.size());
        total += f.file.bytes.size();
    }
    header.memberCount = uint32_t(memberCountFor(total, header.segmentSize));
    const std::string headerBytes = segmentedHeaderBytes(header);
    std::string members;
    std::vector<IndexedMember> indexed;
    for (const MemberPlan& member : planSegments(sizes, header.level, header.segmentSize)) {
        std::vector<CraftedFile> parts;
        for (const SegmentPart& part : member.parts) {
            CraftedFile crafted = files[part.file];
            crafted.file.bytes = crafted.file.bytes.substr(size_t(part.offset), size_t(part.length));
            if (part.offset != 0) crafted.metadata.flags = 0;
            parts.push_back(crafted);
        }
        const std::string bytes = craftedArchive(parts, indexed.empty() ? extras : std::vector<ExtraEntry>{});
        members += bytes;
        ContentDigest digest;
        digest.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        indexed.push_back({bytes.size(), digest.value()});
    }
    return headerBytes + members + segmentIndexBytes(headerBytes, indexed);
}

// A file that changed while a part of it was stored, in a segmented
// archive: extracted with the word, said once, never identical or ok.
TEST(TreeArchive, SegmentedFileThatChangedWhileItWasStoredIsNeverCalledGood) {
    // One and a half segments, 1572864 bytes, do not fit in one member, so split.dat is certain to
    // be spread over several, and only its first part carries the flag.
    const std::string split = noiseBytes(segmentOfOneMiB + segmentOfOneMiB / 2, 5);
    const std::string archive = craftedSegmentedArchive(
        {file("ok.txt", "fine", 0644, 100), file("split.dat", split, 0600, 200, changedWhileStoredFlag),
         file("whole.txt", "mixed", 0640, 300, changedWhileStoredFlag)},
        {});
    ScratchDirectory dir;
    writeFile(dir / "a.zrv", archive);
    const std::string said = "changed while it was stored: this may not be any version of the file";
    // The line must show the size of the whole file, not that of a part.
    const std::string splitLine = std::to_string(split.size()) + "\tsplit.dat: ";
    const RunResult r = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "split.dat: " + said + "\nwhole.txt: " + said + "\n");
    EXPECT_NE(r.out.find("4\tok.txt: extracted  \n" + splitLine + "extracted, but " + said +
                         "\n5\twhole.txt: extracted, but " + said + "\n"),
              std::string::npos)
        << r.out;
    // The joined parts must give back the file byte for byte, and its mode and time are set as for
    // a file in one piece, although the word about the change is said.
    EXPECT_EQ(readFile(dir / "split.dat"), split);
    EXPECT_EQ(statOf(dir / "split.dat").st_mode & 07777, mode_t(0600));
    EXPECT_EQ(statOf(dir / "split.dat").st_mtim.tv_sec, 200);
    EXPECT_EQ(statOf(dir / "whole.txt").st_mtim.tv_sec, 300);

    // The empty option runs the archive again over the files just extracted, which compares them;
    // "-t" tests the archive alone. Both must say the same on standard error as the extraction
    // did, once for each file.
    for (const char* option : {"", "-t"}) {
        const std::string good = *option ? "ok\n" : "identical  \n";
        std::vector<std::string> arguments{"a.zrv"};
        if (*option) arguments.insert(arguments.begin(), option);
        const RunResult again = runZerva(dir.path(), arguments);
        EXPECT_EQ(again.status, 1) << option;
        EXPECT_EQ(again.err, r.err) << option;
        EXPECT_NE(again.out.find("4\tok.txt: " + good + splitLine + said + "\n5\twhole.txt: " + said + "\n"),
                  std::string::npos)
            << option << again.out;
    }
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
        {link("evil", outside), link("plain", "/etc/passwd"), link("deep/evil2", outside),
         directory("deep/evil2/sub", 0755, 100), directory("in/../../outside/made", 0755, 100),
         link("up/../../outside/link", "x")});
    writeFile(work + "/a.zrv", archive);
    const RunResult r = runZerva(work, {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{}) << "nothing written outside";
    EXPECT_EQ(readFile(work + "/evil/x"), "planted") << "a file, in a directory of its own";
    EXPECT_EQ(readFile(work + "/plain"), "p");
    EXPECT_EQ(r.err,
              "in/../../outside/made: unsafe path\n"
              "plain/under: Not a directory\n"
              "evil: File exists\n"
              "plain: File exists\n"
              "deep/evil2: File exists\n"
              "up/../../outside/link: unsafe path\n");
    // Once a link stands (made by an earlier run), no file goes through it.
    ScratchDirectory again;
    ASSERT_EQ(symlink(outside.c_str(), (again / "evil").c_str()), 0);
    writeFile(again / "a.zrv", craftedArchive({file("evil/y", "planted", 0644, 100)}, {}));
    const RunResult through = runZerva(again.path(), {"a.zrv"});
    EXPECT_EQ(through.status, 1);
    EXPECT_EQ(through.err, "evil/y: unsafe path\n");
    EXPECT_EQ(entriesOf(outside), std::vector<std::string>{});
}

// The tree as find shows it, one entry a line, sorted: type, mode, owner,
// group, modification time to the nanosecond, link target, name.
std::string findListing(const std::string& directory, const std::string& tree) {
    // Changing into the directory first makes the names start at `tree`, so listings taken under
    // different roots can be compared as text. Both arguments stand in single quotes and must not
    // contain one. Contents are not part of the listing; the round trip checks them with a second
    // run of the program.
    const std::string command = "cd '" + directory + "' && find '" + tree + "' -printf '%y %m %U %G %T@ %l %p\\n'";
    std::FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return "";
    std::vector<std::string> lines;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines.push_back(buffer);
    // A failed cd or find must not pass unnoticed: two empty listings would compare equal.
    EXPECT_EQ(pclose(pipe), 0) << command;
    // find reports entries in the order the directories hold them, which may differ between a tree
    // and its extracted copy.
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines) listing += line;
    return listing;
}

// What an extraction by someone other than root gives for a listing of the
// stored tree: their own owner and group everywhere, and modes without
// setuid and setgid and with the umask taken away (links keep 777).
std::string asOrdinaryUserGets(const std::string& listing, uid_t user, gid_t group, mode_t mask) {
    std::istringstream lines(listing);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string type, mode, owner, ownerGroup;
        fields >> type >> mode >> owner >> ownerGroup;
        std::string rest;
        // Takes the remainder of the line with its leading blank, so names with spaces survive and
        // no blank is added before it when the line is put together again.
        std::getline(fields, rest);
        mode_t bits = mode_t(std::stoul(mode, nullptr, 8));
        // 01777 drops setuid and setgid but keeps the sticky bit, then the mask is taken away:
        // with 022, 4755 becomes 755 and 640 stays 640. %o below writes no leading zero, which is
        // also how find prints a mode.
        if (type != "l") bits &= 01777 & ~mask;
        char text[16];
        std::snprintf(text, sizeof text, "%o", unsigned(bits));
        result.push_back(type + " " + text + " " + std::to_string(user) + " " + std::to_string(group) + rest + "\n");
    }
    // Changed fields can change the order of lines, so they are sorted anew: "f 4755" stands
    // before "f 600", but as "f 755" it belongs after "f 644".
    std::sort(result.begin(), result.end());
    std::string sorted;
    for (const std::string& entry : result) sorted += entry;
    return sorted;
}

// Sets access and modification time alike. Without AT_SYMLINK_NOFOLLOW the call would change a
// link's target, and fail for a dangling link.
void setTime(const std::string& path, int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The tree of the round trip under `root`/tree: every kind of entry, mode
// and name that must come back, and times to the nanosecond; with
// `largeFile`, also one of 2.5 MiB (in the 0555 directory), which a
// segmented archive of segments of 1 MiB splits across three members.
void makeCraftedTree(const std::string& root, bool privileged, bool largeFile = false) {
    const std::string t = root + "/tree";
    ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
    // The names cover a blank and letters outside ASCII. Those literals are split after \xbc
    // because a following "b" would be read as another digit of the escape.
    const struct {
        const char* name;
        mode_t mode;
    } files[] = {{"run.sh", 0755},
                 {"notes.txt", 0644},
                 {"secret", 0600},
                 {"readonly", 0444},
                 {"setuid", 04755},
                 {"with space.txt", 0644},
                 {"\xc3\xbc"
                  "ber/caf\xc3\xa9",
                  0640},
                 {"locked/a", 0644},
                 {"locked/b", 0600}};
    ASSERT_EQ(mkdir((t + "/\xc3\xbc"
                         "ber")
                        .c_str(),
                    0750),
              0);
    ASSERT_EQ(mkdir((t + "/locked").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t + "/empty").c_str(), 0700), 0);
    // Counts up by one for each entry, so all entries have different times and an exchange of two
    // would show in the listing. It also seeds the words, which gives every file its own contents.
    int64_t second = 1600000000;
    for (const auto& f : files) {
        const std::string path = t + "/" + f.name;
        // Write, mode, time, in this order: writing later would move the time, and an ordinary
        // user could no longer write to a file that is 0444.
        writeFile(path, std::string("contents of ") + f.name + "\n" + wordText(300, uint32_t(second)));
        ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
        setTime(path, ++second, 123456789);
    }
    if (largeFile) {
        const std::string path = t + "/locked/large.dat";
        // 5 * 1048576 / 2 is 2621440 bytes. The time set below ends in a single nanosecond, which
        // rounding to any coarser unit would lose.
        writeFile(path, noiseBytes(5 * segmentOfOneMiB / 2, 11));
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        setTime(path, ++second, 1);
    }
    if (privileged) {
        // Only root can give a file away. User and group differ so that an exchange of the two is
        // noticed.
        ASSERT_EQ(chown((t + "/secret").c_str(), 1234, 5678), 0);
    }
    const struct {
        const char* name;
        const char* target;
    } links[] = {{"relative", "notes.txt"},
                 {"absolute", "/etc/hostname"},
                 {"dangling", "../no such/file"},
                 {"to-directory", "locked"},
                 {"\xc3\xbc"
                  "ber/up",
                  ".."}};
    for (const auto& l : links) {
        const std::string path = t + "/" + l.name;
        ASSERT_EQ(symlink(l.target, path.c_str()), 0);
        setTime(path, ++second, 5);
    }
    // locked loses its write permission only now that its files exist; an ordinary user could not
    // have made them in a 0555 directory.
    ASSERT_EQ(chmod((t + "/locked").c_str(), 0555), 0);
    // Directories get their times last, because every entry made in a directory moves its
    // modification time. The empty name stands for the tree itself.
    for (const char* d : {"locked", "empty",
                          "\xc3\xbc"
                          "ber",
                          ""})
        setTime(t + "/" + d, ++second, 999999999);
}

// The listing without its first line (the archive's kind).
std::string listingEntries(const std::string& listing) { return listing.substr(listing.find('\n') + 1); }

// The round trip of the crafted tree, stored with `options` (none: a single
// stream at the default level).
void expectRoundTrip(bool privileged, const std::vector<std::string>& options = {}) {
    ScratchDirectory source, target;
    // Any options at all are taken to ask for a segmented archive, so a caller that passes some
    // must include --segment-size.
    const bool segmented = !options.empty();
    makeCraftedTree(source.path(), privileged, segmented);
    std::vector<std::string> creation = options;
    creation.insert(creation.end(), {"a.zrv", "tree"});
    const RunResult created = runZerva(source.path(), creation);
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    writeFile(target / "a.zrv", readFile(source / "a.zrv"));
    const std::string stored = findListing(source.path(), "tree");

    RunOptions run;
    run.unprivileged = !privileged;
    // Started by root, the unprivileged run works as another user, who must own the target
    // directory to create anything in it.
    if (!privileged && geteuid() == 0) {
        ASSERT_EQ(chown(target.path().c_str(), 65534, 65534), 0);
    }
    umask(022);
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    // The mask given here must be the one set by umask above. Root gets the stored listing back
    // unchanged; for others the expected losses are worked out first.
    const auto expected = [&](const std::string& listing) {
        return privileged ? listing : asOrdinaryUserGets(listing, user, group, 022);
    };
    const RunResult extracted = runZerva(target.path(), {"a.zrv"}, run);
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(findListing(target.path(), "tree"), expected(stored));

    // Run again where it all exists: every entry compares identical.
    const RunResult compared = runZerva(target.path(), {"a.zrv"}, run);
    EXPECT_EQ(compared.status, 0) << compared.err;
    // Both words are searched for in the whole output, so no name in the crafted tree may contain
    // them.
    EXPECT_EQ(compared.out.find("extracted"), std::string::npos) << compared.out;
    EXPECT_EQ(compared.out.find("differ"), std::string::npos) << compared.out;
    if (!segmented) return;

    // A segmented archive lists its entries as a single stream of the same
    // tree does, and a directory chosen by name brings back all below it.
    const RunResult single = runZerva(source.path(), {"-0", "single.zrv", "tree"});
    ASSERT_EQ(single.status, 0) << single.err;
    const RunResult listed = runZerva(source.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listingEntries(listed.out), listingEntries(runZerva(source.path(), {"-l", "single.zrv"}).out));
    ScratchDirectory chosen;
    if (!privileged && geteuid() == 0) {
        ASSERT_EQ(chown(chosen.path().c_str(), 65534, 65534), 0);
    }
    writeFile(chosen / "a.zrv", readFile(source / "a.zrv"));
    // The directory is chosen with a trailing slash. Only what lies in tree/locked is compared,
    // because tree was not chosen and is there merely as its parent; no other entry may appear in
    // it.
    const RunResult part = runZerva(chosen.path(), {"a.zrv", "tree/locked/"}, run);
    EXPECT_EQ(part.status, 0) << part.err;
    EXPECT_EQ(findListing(chosen.path(), "tree/locked"), expected(findListing(source.path(), "tree/locked")));
    EXPECT_EQ(entriesOf(chosen / "tree"), std::vector<std::string>{"locked"});
}

// Type letter and name of each entry of a listing of an archive with
// metadata (the name starts after the mode, owner, time and size).
std::vector<std::string> listedEntries(const std::string& listing) {
    std::vector<std::string> entries;
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);  // the archive's level and checksums
    while (std::getline(lines, line)) {
        // The name starts at column 55: 10 for the mode, 1 blank, 11 for the owners, 1 blank, 19
        // for date and time, 11 for the size and 2 blanks. The closing line with the counts is
        // shorter and drops out. For links the text keeps " -> " and the target.
        if (line.size() > 55 && line[10] == ' ') entries.push_back(line.substr(0, 1) + " " + line.substr(55));
    }
    return entries;
}

// docs/l is met on the walk and stored as a link, while given-link is named on the command line
// and stored as the file it points to. Opening a fifo for reading can block until someone writes
// to it, so the walk has to tell docs/pipe by its type.
TEST(TreeCreation, DirectoryGivenByNameIsWalkedAndExplicitLinksAreFollowed) {
    ScratchDirectory dir;
    for (const char* d : {"docs", "docs/a", "docs/empty"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    writeFile(dir / "docs/b.txt", "bee");
    writeFile(dir / "docs/a/x.txt", "ex");
    writeFile(dir / "top.txt", "top");
    ASSERT_EQ(symlink("b.txt", (dir / "docs/l").c_str()), 0);
    ASSERT_EQ(symlink("docs/b.txt", (dir / "given-link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "docs/pipe").c_str(), 0644), 0);
    const RunResult r = runZerva(dir.path(), {"-0", "a.zrv", "docs/", "top.txt", "given-link"});
    EXPECT_EQ(r.status, 0) << "a special file is left out without changing the status";
    EXPECT_EQ(r.err, "docs/pipe: special file not stored\n");
    const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The listing goes by name, not by the order given: given-link stands before top.txt although
    // it was named after it. The slash at the end of "docs/" is not part of the stored name.
    const std::vector<std::string> entries{"d docs",       "d docs/a",          "- docs/a/x.txt", "- docs/b.txt",
                                           "d docs/empty", "l docs/l -> b.txt", "- given-link",   "- top.txt"};
    EXPECT_EQ(listedEntries(listed.out), entries) << listed.out;

    // The archive in work is never stored, even in the directory walked.
    const RunResult here = runZerva(dir.path(), {"-0", "here.zrv", "."});
    EXPECT_EQ(here.status, 0) << here.err;
    // a.zrv is by now a finished archive and counts as a file like any other; only here.zrv, the
    // one being written during the walk, must be missing.
    const RunResult hereListed = runZerva(dir.path(), {"-l", "here.zrv", "./a.zrv", "./here.zrv"});
    EXPECT_NE(hereListed.out.find("./a.zrv"), std::string::npos) << hereListed.out;
    EXPECT_EQ(hereListed.err, "./here.zrv: not in the archive\n");
}

// An entry of the walk that cannot be read is left out with status 1; the
// rest of the tree is stored.
TEST(TreeCreation, EntryThatCannotBeReadIsReportedAndLeftOut) {
    const std::string unavailable = unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ScratchDirectory dir;
    for (const char* d : {"tree", "tree/closed"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    writeFile(dir / "tree/kept.txt", "kept");
    writeFile(dir / "tree/closed/hidden.txt", "hidden");
    writeFile(dir / "tree/unreadable.txt", "no");
    // Started by root, the run works as another user, and 0700 is enough to shut that user out.
    // Otherwise the run has the same user as the test, so the owner's own permissions must go too.
    ASSERT_EQ(chmod((dir / "tree/closed").c_str(), geteuid() == 0 ? 0700 : 0), 0);
    ASSERT_EQ(chmod((dir / "tree/unreadable.txt").c_str(), 0), 0);
    const std::string writable = dir / "out";
    ASSERT_EQ(mkdir(writable.c_str(), 0777), 0);
    // mkdir subtracts the umask from the mode it is given, so the full 0777 needs a chmod. The
    // unprivileged run writes its archive here.
    ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult r = runZerva(dir.path(), {"out/a.zrv", "tree"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tree/closed: Permission denied\ntree/unreadable.txt: Permission denied\n");
    const RunResult listed = runZerva(dir.path(), {"-l", "out/a.zrv"});
    // closed is missing as a directory too, not just the file in it: an entry that could not be
    // read leaves no trace in the archive.
    EXPECT_EQ(listedEntries(listed.out), (std::vector<std::string>{"d tree", "- tree/kept.txt"})) << listed.out;
}

// Names stored with a leading '/' in a segmented archive: said once when
// stored, and once when extracted (not once per member), relative to the
// directory extracted in.
TEST(TreeCreation, SegmentedArchiveOfAnAbsoluteNameComesOutRelative) {
    ScratchDirectory source, target;
    ASSERT_EQ(mkdir((source / "tree").c_str(), 0755), 0);
    const std::string big = noiseBytes(segmentOfOneMiB + 1000, 9);
    writeFile(source / "tree/big", big);
    writeFile(source / "tree/small", "small");
    const std::string tree = source / "tree";
    const RunResult created = runZerva(target.path(), {"-0", "--segment-size", "1M", "a.zrv", tree, tree + "/small"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "1 name given more than once, stored once\n"
                           "leading '/' is removed from stored names when they are extracted or compared\n");
    const RunResult extracted = runZerva(target.path(), {"a.zrv"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "a.zrv: leading '/' removed from stored names\n");
    const std::string inside = target.path() + tree;
    EXPECT_EQ(readFile(inside + "/big"), big);
    EXPECT_EQ(readFile(inside + "/small"), "small");
    EXPECT_NE(extracted.out.find("5\t" + tree + "/small: extracted  \n"), std::string::npos) << extracted.out;
    const RunResult compared = runZerva(target.path(), {"a.zrv", tree + "/"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.err, extracted.err);
}

TEST(TreeRoundTrip, AsRootEverythingComesBack) {
    if (geteuid() != 0) GTEST_SKIP() << "owners are restored only by root";
    // As root the extracted listing must equal the stored one exactly, including the foreign owner
    // of secret and the setuid bit.
    expectRoundTrip(true);
}

TEST(TreeRoundTrip, AsAnOrdinaryUserOwnersAndSetuidStayBehind) {
    const std::string unavailable = unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    expectRoundTrip(false);
}

// The same tree, with a file across three members, in a segmented archive.
TEST(TreeRoundTrip, SegmentedAsRootEverythingComesBack) {
    if (geteuid() != 0) GTEST_SKIP() << "owners are restored only by root";
    // With segments of 1 MiB the file of 2.5 MiB, which is made only when options are given,
    // cannot fit in fewer than three members.
    expectRoundTrip(true, {"-0", "--segment-size", "1M"});
}

TEST(TreeRoundTrip, SegmentedAsAnOrdinaryUserOwnersAndSetuidStayBehind) {
    const std::string unavailable = unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    // Here the mode 0555 of locked matters most: large.dat is spread over several members, so the
    // directory must stay writable for this user until the last of its files is made.
    expectRoundTrip(false, {"-0", "--segment-size", "1M"});
}

// ---- Directory entries: what was stored, whatever the archive came through ----

constexpr int64_t startOf2000 = 946684800;  // 2000-01-01 00:00:00 UTC

// A private directory and a read-only one in "m", all dated 2000-01-01,
// with `each` files in each of the two.
std::string privateAndReadOnlyTree(int each = 1) {
    std::vector<CraftedFile> files;
    for (int i = 0; i < each; ++i) {
        files.push_back(file("m/priv/file" + std::to_string(i), "private", 0600, startOf2000));
        files.push_back(file("m/ro/file" + std::to_string(i), "read only", 0444, startOf2000));
    }
    return craftedArchive(files, {directory("m", 0755, startOf2000), directory("m/priv", 0700, startOf2000),
                                  directory("m/ro", 0555, startOf2000)});
}

const std::pair<const char*, mode_t> storedDirectories[] = {{"m", 0755}, {"m/priv", 0700}, {"m/ro", 0555}};

// Runs the program in `directory` with standard output a pipe that no one
// reads: its first write to it ends the run (SIGPIPE) half way.  Returns
// the wait status.
int runIntoClosedPipe(const std::string& directory, const std::string& program, bool unprivileged,
                      const std::vector<std::string>& args) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(ends[1], 1);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        signal(SIGPIPE, SIG_DFL);
        if (unprivileged &&
            (setgroups(0, nullptr) != 0 || setgid(unprivilegedGroup) != 0 || setuid(unprivilegedUser) != 0))
            _exit(125);
        std::vector<std::string> copies(args);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Run as root (owners restored and compared) and as an ordinary user.
class DirectoryEntry : public ::testing::TestWithParam<bool> {
protected:
    bool asRoot() const { return GetParam(); }

    void SetUp() override {
        if (asRoot() && geteuid() != 0) GTEST_SKIP() << "owners are restored only by root";
        if (!asRoot()) {
            const std::string unavailable = unprivilegedRunUnavailable();
            if (!unavailable.empty()) GTEST_SKIP() << unavailable;
        }
        options_.unprivileged = !asRoot();
        umask(022);
    }

    // A target directory the run may write in, holding the archive.
    void prepare(const ScratchDirectory& target, const std::string& archive) {
        writeFile(target / "a.zrv", archive);
        if (!asRoot() && geteuid() == 0) {
            ASSERT_EQ(chown(target.path().c_str(), unprivilegedUser, unprivilegedGroup), 0);
            ASSERT_EQ(chown((target / "a.zrv").c_str(), unprivilegedUser, unprivilegedGroup), 0);
        }
    }

    // Extracts or compares the archive in `target`, named or from a pipe.
    RunResult run(const ScratchDirectory& target, bool fromPipe) const {
        RunOptions options = options_;
        if (!fromPipe) return runZerva(target.path(), {"a.zrv"}, options);
        options.input = readFile(target / "a.zrv");
        return runZerva(target.path(), {"-"}, options);
    }

    void expectStoredModesAndTimes(const ScratchDirectory& target, const std::string& what) const {
        for (const auto& [name, mode] : storedDirectories) {
            const struct stat info = statOf(target / name);
            EXPECT_EQ(info.st_mode & 07777, mode) << what << ": " << name;
            EXPECT_EQ(info.st_mtim.tv_sec, startOf2000) << what << ": " << name;
            if (asRoot()) {
                EXPECT_EQ(info.st_uid, uid_t(65534)) << what << ": " << name;
            }
        }
    }

    RunOptions options_;
};

// `zerva -1 - m | (cd pd && zerva -)` gives the directories their modes
// and times as extraction from the archive file does, with the same lines.
TEST_P(DirectoryEntry, ComesOutWithItsModeAndTimeFromAFileAndFromAPipe) {
    const std::string lines = "dir\tm: extracted  \ndir\tm/priv: extracted  \ndir\tm/ro: extracted  \n";
    for (const bool fromPipe : {false, true}) {
        const std::string what = fromPipe ? "from a pipe" : "from a file";
        ScratchDirectory target;
        prepare(target, privateAndReadOnlyTree());
        const RunResult r = run(target, fromPipe);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_NE(r.out.find(lines), std::string::npos) << what << ": " << r.out;
        expectStoredModesAndTimes(target, what);
        EXPECT_EQ(readFile(target / "m/ro/file0"), "read only") << what;
    }
}

// An existing directory is compared by what was stored: one whose mode
// differs is said to differ and left as it is (never opened up), and its
// time, which extracting into it moves, is not compared.
TEST_P(DirectoryEntry, ThatExistsWithAnotherModeIsSaidToDifferAndLeftAlone) {
    struct Case {
        const char* what;
        const char* name;
        mode_t mode;
        const char* difference;
    };
    const Case cases[] = {
        {"read-only made writable", "m/ro", 0700, "mode 0700, stored 0555"},
        {"private made readable", "m/priv", 0755, "mode 0755, stored 0700"},
        {"a user's own private directory", "m", 0700, "mode 0700, stored 0755"},
        {"a user's own directory with the sticky bit", "m", 01755, "mode 1755, stored 0755"},
    };
    for (const Case& c : cases) {
        for (const bool fromPipe : {false, true}) {
            const std::string what = std::string(c.what) + (fromPipe ? ", from a pipe" : ", from a file");
            ScratchDirectory target;
            prepare(target, privateAndReadOnlyTree());
            ASSERT_EQ(run(target, false).status, 0) << what;
            ASSERT_EQ(chmod((target / c.name).c_str(), c.mode), 0);
            ASSERT_EQ(utimensat(AT_FDCWD, (target / "m/priv").c_str(), nullptr, 0), 0);  // now: not compared
            const RunResult r = run(target, fromPipe);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.out.find("dir\t" + std::string(c.name) + ": " + c.difference + "\n"), std::string::npos)
                << what << ": " << r.out;
            EXPECT_EQ(r.err, std::string(c.name) + ": " + c.difference + "\n") << what;
            EXPECT_EQ(statOf(target / c.name).st_mode & 07777, c.mode) << what;
        }
    }
    if (!asRoot()) return;
    ScratchDirectory target;
    prepare(target, privateAndReadOnlyTree());
    ASSERT_EQ(run(target, false).status, 0);
    ASSERT_EQ(chown((target / "m/priv").c_str(), 0, 0), 0);
    const RunResult r = run(target, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("dir\tm/priv: owner 0:0, stored 65534:65534\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "m/priv: owner 0:0, stored 65534:65534\n");
}

// An extraction cut short leaves the directories it made in their mode in
// work (1700); the same command run again gives them their stored modes
// and times, and the files that are there compare identical.
TEST_P(DirectoryEntry, LeftByAnInterruptedRunGetsItsModeAndTimeFromTheNextRun) {
    ScratchDirectory target;
    prepare(target, privateAndReadOnlyTree(300));  // lines enough for a full block of output
    const std::string program = asRoot() ? std::string(ZERVA_BINARY) : detail::unprivilegedCopy().path();
    const int status = runIntoClosedPipe(target.path(), program, !asRoot(), {"a.zrv"});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    ASSERT_EQ(WTERMSIG(status), SIGPIPE);
    for (const auto& entry : storedDirectories)
        ASSERT_EQ(statOf(target / entry.first).st_mode & 07777, mode_t(01700)) << entry.first;

    const RunResult again = run(target, false);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out.rfind("dir\tm: extracted  \ndir\tm/priv: extracted  \ndir\tm/ro: extracted  \n", 0), 0u)
        << again.out.substr(0, 200);
    expectStoredModesAndTimes(target, "run again");
    EXPECT_EQ(readFile(target / "m/ro/file299"), "read only");
    const RunResult compared = run(target, false);
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(compared.out.find("extracted"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, DirectoryEntry, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& runAs) {
                             return runAs.param ? "AsRoot" : "AsAnOrdinaryUser";
                         });

}  // namespace
}  // namespace zerva
