// Files of the same content and hard links, stored once: trees with copies
// made into archives, then extracted (all names or some), compared, tested
// and listed; an archive whose stored file is damaged, a copy that changes
// while the archive is made, and the older format that stores every copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.h"
#include "test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

// A file of a tree: its content, or the earlier file it is a hard link of.
struct TreeFile {
    // Relative to the scratch directory and may hold folders, as in "sub/a-again.txt".
    std::string name;
    // Left empty for a hard link; contentOf and the summary's byte count look up the linked entry
    // instead.
    std::string content;
    std::string hardLinkOf;  // empty: a file of its own
};

// Works through the list in order, so a hard link's target has to stand before it: link() fails on
// a file that does not exist yet. The function returns void because ASSERT_EQ needs that, and a
// failed assertion ends this function, not the test that called it.
void makeTree(const ScratchDirectory& dir, const std::vector<TreeFile>& files) {
    for (const TreeFile& file : files) {
        const std::string path = dir / file.name;
        const size_t slash = file.name.rfind('/');
        // For "sub/a-again.txt" the last slash is at 3, so "sub" is made. create_directories
        // accepts a folder that is already there, which lets several files share one.
        if (slash != std::string::npos) std::filesystem::create_directories(dir / file.name.substr(0, slash));
        if (file.hardLinkOf.empty())
            writeFile(path, file.content);
        else
            ASSERT_EQ(link((dir / file.hardLinkOf).c_str(), path.c_str()), 0) << file.name;
    }
}

// Follows hard links by calling itself until it reaches an entry with bytes of its own: "h.txt"
// linked to "a.txt" gives the content of "a.txt". An unknown name gives an empty string, the same
// answer as for an empty file.
std::string contentOf(const std::vector<TreeFile>& files, const std::string& name) {
    for (const TreeFile& file : files) {
        if (file.name == name) return file.hardLinkOf.empty() ? file.content : contentOf(files, file.hardLinkOf);
    }
    return std::string();
}

// Gives 0 when stat fails, so two missing files would compare equal. Equality means a shared inode
// only for files known to exist, which is why the table test stats the extracted names first.
ino_t inodeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, going on after the end of the last one. The part must not be
// empty: the search would then find the same position again and not end.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The two texts must differ, since the table's last row stores both and expects no copy. They
// stand before copiesCases because objects in one source file are initialised in order and the
// table takes its contents from them.
const std::string textA = wordText(3000, 11);
const std::string textB = wordText(2000, 12);

// One row of the table: the tree to build, how to archive and extract it, and what the runs must
// print and leave on disk.
struct CopiesCase {
    // Also becomes the test's name once other characters are turned into underscores, so rows must
    // still differ after that.
    const char* what;
    // The order counts twice: files are created in it, and their names are given to the program in
    // it.
    std::vector<TreeFile> files;
    std::vector<std::string> createOptions;  // before the archive's name
    // Compared as a prefix, so the segmented rows can stop after "-c1 " and leave the rest of the
    // line open. The word " copies " in it also decides how hard links are expected in the
    // listing.
    std::string firstLine;
    // Looked for anywhere in the output, in no set order. An empty list is a check of its own: no
    // copy or hard link may then be reported.
    std::vector<std::string> createLines;    // in the creating run's output
    std::vector<std::string> chosen;         // names given when extracting (none: all)
    // The complete set: any other regular file in the target, apart from the archive, fails the
    // test.
    std::vector<std::string> extracted;      // the files that come out
    // When this is empty and at least two files come out, the first two must have different
    // inodes.
    std::vector<std::pair<std::string, std::string>> linked;  // extracted as one inode
};

// Rows come in contrasts. The same tree is stored with and without --no-extensions, and a hard
// link or copy is chosen without its stored file. Empty files are not copies of one another: e1
// and e2 in the last row leave the plain first line, while a real hard link between empty files
// brings in "copies".
const CopiesCase copiesCases[] = {
    {"duplicates in one stream",
     {{"a.txt", textA, ""}, {"b.txt", textB, ""}, {"sub/a-again.txt", textA, ""}, {"zz.txt", textA, ""}},
     {},
     "zerva copies -c1\r\n",
     {"sub/a-again.txt: copy of a.txt", "zz.txt: copy of a.txt"},
     {},
     {"a.txt", "b.txt", "sub/a-again.txt", "zz.txt"},
     {}},
    {"hard links with their file",
     {{"a.txt", textA, ""}, {"h.txt", "", "a.txt"}, {"b.txt", textB, ""}},
     {},
     "zerva copies -c1\r\n",
     {"h.txt: hard link to a.txt"},
     {},
     {"a.txt", "b.txt", "h.txt"},
     {{"a.txt", "h.txt"}}},
    {"a hard link chosen without its file",
     {{"a.txt", textA, ""}, {"h.txt", "", "a.txt"}, {"b.txt", textB, ""}},
     {},
     "zerva copies -c1\r\n",
     {"h.txt: hard link to a.txt"},
     {"h.txt"},
     {"h.txt"},
     {}},
    {"a copy chosen alone",
     {{"a.txt", textA, ""}, {"b.txt", textB, ""}, {"c.txt", textA, ""}},
     {},
     "zerva copies -c1\r\n",
     {"c.txt: copy of a.txt"},
     {"c.txt"},
     {"c.txt"},
     {}},
    {"a hard link of an empty file",
     {{"e1", "", ""}, {"e2", "", "e1"}, {"e3", "", ""}, {"b.txt", textB, ""}},
     {},
     "zerva copies -c1\r\n",
     {"e2: hard link to e1"},
     {},
     {"b.txt", "e1", "e2", "e3"},
     {{"e1", "e2"}}},
    {"the older format stores every copy",
     {{"a.txt", textA, ""}, {"h.txt", "", "a.txt"}, {"c.txt", textA, ""}},
     {"--no-extensions"},
     "zerva -c1\r\n",
     {},
     {},
     {"a.txt", "c.txt", "h.txt"},
     {}},
    {"a segmented archive",
     {{"a.txt", textA, ""}, {"h.txt", "", "a.txt"}, {"c.txt", textA, ""}},
     {"-T", "2"},
     "zerva segments copies -c1 ",
     {"c.txt: copy of a.txt", "h.txt: hard link to a.txt"},
     {},
     {"a.txt", "c.txt", "h.txt"},
     {{"a.txt", "h.txt"}}},
    {"a segmented archive of the older format",
     {{"a.txt", textA, ""}, {"h.txt", "", "a.txt"}, {"c.txt", textA, ""}},
     {"--no-extensions", "-T", "2"},
     "zerva segments -c1 ",
     {},
     {},
     {"a.txt", "c.txt", "h.txt"},
     {}},
    {"no copies: the first line of the older format",
     {{"a.txt", textA, ""}, {"b.txt", textB, ""}, {"e1", "", ""}, {"e2", "", ""}},
     {},
     "zerva -c1\r\n",
     {},
     {},
     {"a.txt", "b.txt", "e1", "e2"},
     {}},
};

class CopiesTest : public ::testing::TestWithParam<CopiesCase> {};

// The steps build on one another: the archive made in source is extracted in target, and the
// second run of the same command finds those files there and compares them.
TEST_P(CopiesTest, StoredOnceAndExtractedComparedTestedAndListed) {
    const CopiesCase& c = GetParam();
    // Separate directories, so that extraction starts with none of the files present and the
    // originals stay available for comparing times and modes.
    ScratchDirectory source, target;
    makeTree(source, c.files);
    std::vector<std::string> names;
    for (const TreeFile& file : c.files) names.push_back(file.name);
    std::vector<std::string> create = c.createOptions;
    // Gives, for example, "-T 2 -1 a.zrv a.txt h.txt c.txt".
    create.insert(create.end(), {"-1", "a.zrv"});
    create.insert(create.end(), names.begin(), names.end());
    const RunResult made = runZerva(source.path(), create);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string& line : c.createLines) EXPECT_TRUE(contains(made.out, line)) << line << "\n" << made.out;
    if (c.createLines.empty()) {
        EXPECT_FALSE(contains(made.out, "copy of")) << made.out;
        EXPECT_FALSE(contains(made.out, "hard link to")) << made.out;
    }
    // The summary counts every name given with its bytes, in a single
    // stream and a segmented archive alike.
    size_t input = 0;
    // A hard link counts with the size of its target, so a.txt, h.txt and b.txt add up to textA
    // twice and textB once. One step is followed here, so a table row must link to a file with its
    // own content.
    for (const TreeFile& file : c.files) {
        const TreeFile* content = &file;
        for (const TreeFile& other : c.files)
            if (!file.hardLinkOf.empty() && other.name == file.hardLinkOf) content = &other;
        input += content->content.size();
    }
    // The newline in front ties the number to the start of a line; without it, the tail of a
    // longer number would match too.
    EXPECT_TRUE(contains(made.out, "\n" + std::to_string(input) + " -> ")) << input << "\n" << made.out;
    const std::string archive = readFile(source / "a.zrv");
    EXPECT_EQ(archive.substr(0, c.firstLine.size()), c.firstLine);

    writeFile(target / "a.zrv", archive);
    std::vector<std::string> extract = {"a.zrv"};
    extract.insert(extract.end(), c.chosen.begin(), c.chosen.end());
    const RunResult extracted = runZerva(target.path(), extract);
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    std::vector<std::string> expected = c.extracted;
    // The archive was put into the target by the test itself and turns up in the directory walk.
    expected.push_back("a.zrv");
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path())) {
        if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(target.path()).string());
    }
    // Directory iteration has no set order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const std::string& name : c.extracted) {
        EXPECT_EQ(readFile(target / name), contentOf(c.files, name)) << name;
        struct stat stored, restored;
        ASSERT_EQ(stat((source / name).c_str(), &stored), 0);
        ASSERT_EQ(stat((target / name).c_str(), &restored), 0);
        EXPECT_EQ(restored.st_mtim.tv_sec, stored.st_mtim.tv_sec) << name;
        EXPECT_EQ(restored.st_mtim.tv_nsec, stored.st_mtim.tv_nsec) << name;
        EXPECT_EQ(restored.st_mode, stored.st_mode) << name;
    }
    for (const auto& pair : c.linked) EXPECT_EQ(inodeOf(target / pair.first), inodeOf(target / pair.second));
    // The size is tested first because the check reads the second extracted name.
    if (c.linked.empty() && c.extracted.size() > 1) {
        EXPECT_NE(inodeOf(target / c.extracted[0]), inodeOf(target / c.extracted[1]));
    }

    // Run again: everything there is compared and identical.
    const RunResult compared = runZerva(target.path(), extract);
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    EXPECT_EQ(countOf(compared.out, "identical"), c.extracted.size()) << compared.out;

    const RunResult tested = runZerva(target.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    // Counts all files of the tree, even in rows that extracted a chosen few, because -t is given
    // no names here.
    EXPECT_EQ(countOf(tested.out, ": ok\n"), c.files.size()) << tested.out;

    const RunResult listed = runZerva(target.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    int64_t total = 0;
    for (const TreeFile& file : c.files) total += int64_t(contentOf(c.files, file.name).size());
    EXPECT_TRUE(contains(listed.out, std::to_string(c.files.size()) + " files, " + std::to_string(total) + " bytes"))
        << listed.out;
    for (const TreeFile& file : c.files) {
        const std::string size = std::to_string(contentOf(c.files, file.name).size());
        // The older format keeps no links, so there a hard link is listed like an ordinary file.
        const bool copiesMade = contains(c.firstLine, " copies ");
        const bool hardLink = !file.hardLinkOf.empty() && copiesMade;
        // The newline at the end matters: a copy must be listed by size and name alone, and an
        // unexpected " link to" would break the match.
        const std::string line =
            size + "  " + file.name + (hardLink ? " link to " + file.hardLinkOf : std::string()) + "\n";
        EXPECT_TRUE(contains(listed.out, line)) << line << listed.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, CopiesTest, ::testing::ValuesIn(copiesCases),
                         [](const ::testing::TestParamInfo<CopiesCase>& param) {
                             // Test names may hold only letters, digits and underscores, so "a
                             // copy chosen alone" becomes "a_copy_chosen_alone".
                             std::string name;
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             for (const char* p = param.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A stored file whose stream is damaged: its copies are never written or
// called good.
TEST(CopiesOfADamagedFile, CannotBeRestored) {
    ScratchDirectory source, target;
    writeFile(source / "a.txt", textA);
    writeFile(source / "b.txt", textA);
    ASSERT_EQ(runZerva(source.path(), {"-1", "a.zrv", "a.txt", "b.txt"}).status, 0);
    std::string archive = readFile(source / "a.zrv");
    // The damage lands 300 bytes past the first 0x1a byte, so what comes before it stays intact.
    // XOR with a nonzero value is sure to change the byte.
    const size_t body = archive.find('\x1a') + 1;
    archive[body + 300] = char(archive[body + 300] ^ 0x55);
    writeFile(target / "a.zrv", archive);
    // Tests the archive, extracts the copy alone, then extracts everything. As b.txt must be
    // absent after each run, the next one starts without it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "a.zrv"}, std::vector<std::string>{"a.zrv", "b.txt"},
          std::vector<std::string>{"a.zrv"}}) {
        const RunResult r = runZerva(target.path(), args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_TRUE(contains(r.out, "b.txt: cannot be restored\n") || contains(r.out, "b.txt: checksum mismatch\n"))
            << r.out;
        EXPECT_FALSE(contains(r.out, "b.txt: ok")) << r.out;
        EXPECT_FALSE(exists(target / "b.txt"));
    }
}

// A copy written to while the archive is made: the archive keeps the
// stored file's bytes for it, marked, and it is never called good.
TEST(CopyThatChanges, IsMarkedAndNeverCalledGood) {
    ScratchDirectory source, target;
    const std::string first = noiseBytes(1 << 19, 5);  // coded for a while, and its bytes reach the archive
    writeFile(source / "first.tar", first);
    writeFile(source / "orig.tar", textA);
    writeFile(source / "copy.tar", textA);
    // The order of names sets the timing: first.tar keeps the program busy while copy.tar waits
    // its turn at the end.
    Child run(source.path(), {"-1", "a.zrv", "first.tar", "orig.tar", "copy.tar"});
    // The rewrite has to come after copy.tar was recognised as a copy, yet while the run still
    // goes on, so the test waits for a sign that the first file is being coded.
    ASSERT_TRUE(waitForFileInWork(run.pid(), source.path(), 16384)) << "the first file's coding never showed";
    writeFile(source / "copy.tar", textB);
    const RunResult made = run.finish();
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "copy.tar: changed while it was stored\n");
    EXPECT_TRUE(contains(made.out, "copy.tar: copy of orig.tar")) << made.out;

    writeFile(target / "a.zrv", readFile(source / "a.zrv"));
    const RunResult extracted = runZerva(target.path(), {"a.zrv"});
    // The file is written, but the status still reports that it is not what the disk held at the
    // end.
    EXPECT_EQ(extracted.status, 1);
    EXPECT_TRUE(contains(extracted.out, "copy.tar: extracted, but changed while it was stored")) << extracted.out;
    EXPECT_EQ(readFile(target / "copy.tar"), textA);
    const RunResult tested = runZerva(target.path(), {"-t", "a.zrv", "copy.tar"});
    EXPECT_EQ(tested.status, 1);
    EXPECT_FALSE(contains(tested.out, "copy.tar: ok")) << tested.out;
}

// A segmented archive whose stored file lies in members before the one
// with the copy entries, and in several: its copy comes out of those
// members alone when it is chosen, and cannot be restored when one of them
// is damaged.
TEST(CopiesInASegmentedArchive, ComeFromTheMembersOfTheirStoredFile) {
    ScratchDirectory source, target;
    // At 1M a segment, 2,500,000 bytes cannot fit into two, so the copy has to be put together
    // from several members.
    const std::string big = noiseBytes(2500000, 9);
    makeTree(source, {{"big", big, ""}, {"small", textB, ""}, {"z-copy", big, ""}, {"z-link", "", "small"},
                      {"z-big-link", "", "big"}});
    const RunResult made = runZerva(source.path(), {"-0", "-T", "4", "--segment-size", "1M", "a.zrv", "big", "small",
                                                    "z-copy", "z-link", "z-big-link"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(contains(made.out, "z-copy: copy of big")) << made.out;
    const std::string archive = readFile(source / "a.zrv");
    EXPECT_EQ(archive.compare(0, 26, "zerva segments copies -c0 "), 0);
    writeFile(target / "a.zrv", archive);
    const RunResult chosen = runZerva(target.path(), {"a.zrv", "z-copy", "z-link"});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of noise.
    EXPECT_TRUE(readFile(target / "z-copy") == big);
    EXPECT_EQ(readFile(target / "z-link"), textB);
    EXPECT_FALSE(exists(target / "big"));
    EXPECT_FALSE(exists(target / "small"));
    // All of it: the hard link of the file in parts is a link to it.
    ScratchDirectory whole;
    writeFile(whole / "a.zrv", archive);
    const RunResult all = runZerva(whole.path(), {"a.zrv"});
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    EXPECT_EQ(inodeOf(whole / "big"), inodeOf(whole / "z-big-link"));
    EXPECT_TRUE(readFile(whole / "z-copy") == big);

    // A fresh directory, because target already holds a good z-copy from the earlier run.
    ScratchDirectory damagedTarget;
    std::string damaged = archive;
    damaged[1500000] = char(damaged[1500000] ^ 0x55);  // in the second member, a part of big
    writeFile(damagedTarget / "a.zrv", damaged);
    const RunResult r = runZerva(damagedTarget.path(), {"a.zrv", "z-copy"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "z-copy: cannot be restored")) << r.out;
    EXPECT_FALSE(exists(damagedTarget / "z-copy"));
}

// An archive read from a pipe: the copies come out of the kept bytes of
// their stored files, and a hard link is made as a link.
TEST(CopiesFromAPipe, AreExtractedAndLinked) {
    ScratchDirectory source, target;
    makeTree(source, {{"a.txt", textA, ""}, {"c.txt", textA, ""}, {"h.txt", "", "a.txt"}});
    ASSERT_EQ(runZerva(source.path(), {"-1", "a.zrv", "a.txt", "c.txt", "h.txt"}).status, 0);
    RunOptions options;
    options.input = readFile(source / "a.zrv");
    const RunResult r = runZerva(target.path(), {"-"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"a.txt", "c.txt", "h.txt"}) EXPECT_EQ(readFile(target / name), textA) << name;
    // a.txt and c.txt have equal bytes, but only the hard link may share an inode; the copy must
    // be a file of its own.
    EXPECT_EQ(inodeOf(target / "a.txt"), inodeOf(target / "h.txt"));
    EXPECT_NE(inodeOf(target / "a.txt"), inodeOf(target / "c.txt"));
}

}  // namespace
}  // namespace zerva
