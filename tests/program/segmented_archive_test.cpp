// Segmented archives through the program: the options that ask for them,
// creating, reading, damage, and chosen names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "format/segment_index.h"
#include "framework/content_digest.h"
#include "program/program_runner.h"
#include "program/test_inputs.h"

namespace zerva {
namespace {

using namespace programtest;

TEST(SegmentOptions, BadValuesAreRefusedBeforeAnythingIsWritten) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"-T", "257"}, "Bad thread count 257 (use -T 0 to -T 256)\n"},
        {{"-T-1"}, "Bad thread count -1 (use -T 0 to -T 256)\n"},
        {{"--threads=x\x01"}, "Bad thread count x\\x01 (use -T 0 to -T 256)\n"},
        {{"--segment-size", "1023K"}, "Bad segment size 1023K (use 1M to 1G)\n"},
        {{"--segment-size=2G"}, "Bad segment size 2G (use 1M to 1G)\n"},
        {{"-4", "--segment-size"}, "Option --segment-size needs a value\n"},
        // Given twice, as a second level would be.
        {{"-T", "2", "-T", "3"}, "Options -T and -T cannot be combined\n"},
        {{"--threads=2", "-T3"}, "Options --threads=2 and -T3 cannot be combined\n"},
        {{"--segment-size", "1M", "--segment-size=2M"},
         "Options --segment-size and --segment-size=2M cannot be combined\n"},
    };
    for (const auto& c : cases) {
        ScratchDirectory dir;
        writeFile(dir / "f", "data");
        std::vector<std::string> arguments = c.arguments;
        if (arguments.back() != "--segment-size") arguments.insert(arguments.end(), {"a.zrv", "f"});
        const RunResult r = runZerva(dir.path(), arguments);
        EXPECT_EQ(r.status, 1) << arguments[0];
        EXPECT_EQ(r.err, c.message) << arguments[0];
        EXPECT_FALSE(exists(dir / "a.zrv")) << arguments[0];
    }
}

constexpr size_t MiB = size_t(1) << 20;

std::string goldenInput(const std::string& name) {
    return readFile(std::string(ZERVA_SOURCE_DIR) + "/tests/golden/inputs/" + name);
}

// `source` repeated up to `size` bytes.
std::string repeated(const std::string& source, size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += source;
    bytes.resize(size);
    return bytes;
}

// Text, an executable and plain data, each larger than a segment of 1 MiB,
// and an empty file.
// Noise of 7-bit bytes: modelled, never judged incompressible, so that the
// members are cut every segment size.
std::string sevenBitNoise(size_t n, uint32_t seed) {
    std::string bytes = noiseBytes(n, seed);
    for (char& c : bytes) c = char(uint8_t(c) & 0x7F);
    return bytes;
}

std::vector<StoredFile> mixedFiles() {
    return {{"words.txt", wordText(MiB + MiB / 3)},
            {"prog.exe", repeated(goldenInput("prog.exe"), MiB / 2)},
            {"noise.dat", sevenBitNoise(MiB + 1000, 3)},
            {"empty", ""}};
}

void writeFiles(const ScratchDirectory& dir, const std::vector<StoredFile>& files) {
    for (const StoredFile& f : files) writeFile(dir / f.name, f.bytes);
}

std::vector<std::string> namesOf(const std::vector<StoredFile>& files) {
    std::vector<std::string> names;
    for (const StoredFile& f : files) names.push_back(f.name);
    return names;
}

// Makes `archive` in `dir` from `files` with the options given; returns
// the run.
RunResult create(const ScratchDirectory& dir, const std::vector<std::string>& options,
                 const std::vector<StoredFile>& files, const std::string& archive = "a.zrv") {
    writeFiles(dir, files);
    // One time for every file, so that the trailers' metadata (and so the
    // archive) depend only on the files.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const StoredFile& f : files) utimensat(AT_FDCWD, (dir / f.name).c_str(), times, 0);
    std::vector<std::string> args = options;
    args.push_back(archive);
    for (const std::string& name : namesOf(files)) args.push_back(name);
    return runZerva(dir.path(), args);
}

bool startsWith(const std::string& bytes, const std::string& prefix) {
    return bytes.compare(0, prefix.size(), prefix) == 0;
}

size_t linesWith(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The members of a segmented archive: from its bound index (each member's
// length and digest), their bytes.
std::vector<std::string> membersOf(const std::string& archive) {
    const size_t firstLineEnd = archive.find("\r\n");
    const std::string firstLine = archive.substr(0, firstLineEnd);
    const size_t count = size_t(std::strtoull(firstLine.c_str() + 19, nullptr, 10));
    const size_t indexSize = 4 + 16 * count + 8;
    std::vector<std::string> members;
    size_t at = archive.find('\x1a') + 1;
    for (size_t k = 0; k < count; ++k) {
        uint64_t length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | uint8_t(archive[archive.size() - indexSize + 4 + 16 * k + size_t(i)]);
        members.push_back(archive.substr(at, size_t(length)));
        at += size_t(length);
    }
    return members;
}

TEST(SegmentedArchive, EveryFileComesBackThroughEveryWayOfReading) {
    ScratchDirectory dir;
    const std::vector<StoredFile> files = mixedFiles();
    const RunResult made = create(dir, {"-1", "--segment-size", "1M", "-T", "3"}, files);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_NE(made.out.find("; 3 segments of 1048576 bytes\n"), std::string::npos) << made.out;
    const std::string archive = readFile(dir / "a.zrv");
    EXPECT_TRUE(startsWith(archive, "zerva segments -c1 3 1048576\r\n")) << archive.substr(0, 40);
    for (const StoredFile& f : files) EXPECT_EQ(linesWith(made.out, "\t" + f.name + ": -> "), 1u) << f.name;

    ScratchDirectory out;
    const RunResult extracted = runZerva(out.path(), {dir / "a.zrv"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(linesWith(extracted.out, ": extracted"), files.size()) << extracted.out;
    for (const StoredFile& f : files) EXPECT_TRUE(readFile(out / f.name) == f.bytes) << f.name;
    EXPECT_EQ(entriesOf(out.path()).size(), files.size()) << "a temporary file was left";

    const RunResult compared = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(linesWith(compared.out, ": identical"), files.size()) << compared.out;

    const RunResult tested = runZerva(dir.path(), {"-t", "-T", "2", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(linesWith(tested.out, ": ok\n"), files.size()) << tested.out;

    const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("level 1, 3 segments of 1048576 bytes, checksums for every file\n"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("   1049576  noise.dat\n"), std::string::npos) << listed.out;
}

TEST(SegmentedArchive, BytesDependOnlyOnTheFilesLevelAndSegmentSize) {
    const std::vector<StoredFile> files = mixedFiles();
    ScratchDirectory one, many;
    ASSERT_EQ(create(one, {"-1", "--segment-size", "1M", "-T", "1"}, files).status, 0);
    ASSERT_EQ(create(many, {"-1", "--segment-size=1M", "-T8"}, files).status, 0);
    EXPECT_TRUE(readFile(one / "a.zrv") == readFile(many / "a.zrv"))
        << "one segment at a time and eight at once differ";
}

// Every member is an archive of the ordinary kind, which the plain reading
// path extracts on its own.
TEST(SegmentedArchive, EveryMemberIsAnArchiveThePlainReadingPathExtracts) {
    ScratchDirectory dir;
    ASSERT_EQ(create(dir, {"-1", "--segment-size=1M", "-T8"}, mixedFiles()).status, 0);
    const std::vector<std::string> members = membersOf(readFile(dir / "a.zrv"));
    ASSERT_EQ(members.size(), 3u);
    for (size_t k = 0; k < members.size(); ++k) {
        ScratchDirectory alone;
        writeFile(alone / "m.zrv", members[k]);
        const RunResult r = runZerva(alone.path(), {"m.zrv"});
        EXPECT_EQ(r.status, 0) << "member " << k << ": " << r.err;
        EXPECT_EQ(r.err, "") << "member " << k;
    }
}

TEST(SegmentedArchive, WithoutASegmentSizeASmallTotalIsASingleStreamAlsoWithAThreadCount) {
    const std::vector<StoredFile> files = {{"words.txt", wordText(5000)}, {"empty", ""}};
    ScratchDirectory plain, oneThread;
    ASSERT_EQ(create(plain, {"-1"}, files).status, 0);
    ASSERT_EQ(create(oneThread, {"-1", "-T", "1"}, files).status, 0);
    const std::string archive = readFile(plain / "a.zrv");
    const std::string other = readFile(oneThread / "a.zrv");
    EXPECT_TRUE(startsWith(archive, "zerva -c1\r\n"));
    // The same but for the files' times in the trailer.
    EXPECT_TRUE(archive.substr(0, bodyEnd(archive)) == other.substr(0, bodyEnd(other)));
    const auto contentOf = [&](const std::string& name) { return readFile(plain / name); };
    expectValidTrailer(archive, contentOf, plain.path());
    expectValidTrailer(other, contentOf, oneThread.path());
}

TEST(SegmentedArchive, TotalsFromTheSingleStreamLimitOnAreSegmentedAutomatically) {
    setenv("ZERVA_TEST_SINGLE_STREAM_LIMIT", "10000", 1);
    ScratchDirectory below, atLimit;
    const RunResult small = create(below, {"-0"}, {{"a", std::string(9999, 'a')}});
    const RunResult large = create(atLimit, {"-0"}, {{"a", std::string(6000, 'a')}, {"b", std::string(4000, 'b')}});
    // A directory counts with all it holds, also when given through a link.
    ScratchDirectory tree;
    ASSERT_EQ(mkdir((tree / "d").c_str(), 0755), 0);
    writeFile(tree / "d/f", std::string(10000, 'f'));
    ASSERT_EQ(symlink("d", (tree / "link").c_str()), 0);
    const RunResult walked = runZerva(tree.path(), {"-0", "a.zrv", "link"});
    unsetenv("ZERVA_TEST_SINGLE_STREAM_LIMIT");
    ASSERT_EQ(walked.status, 0) << walked.err;
    EXPECT_TRUE(startsWith(readFile(tree / "a.zrv"), "zerva segments -c0 1 268435456\r\n"));
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_TRUE(startsWith(readFile(below / "a.zrv"), "zerva -c0\r\n"));
    const std::string archive = readFile(atLimit / "a.zrv");
    EXPECT_TRUE(startsWith(archive, "zerva segments -c0 1 268435456\r\n")) << archive.substr(0, 40);
    ScratchDirectory out;
    EXPECT_EQ(runZerva(out.path(), {atLimit / "a.zrv"}).status, 0);
    EXPECT_EQ(readFile(out / "b"), std::string(4000, 'b'));
}

// Level 0 keeps each member's bytes plain, so that damage lands where a
// test puts it: files a (1.5 MiB, members 1 and 2), b (1 MiB, members 2
// and 3) and c (0.5 MiB, member 3 after b) with segments of 1 MiB.
struct DamageFixture {
    std::vector<StoredFile> files = {
        {"a", noiseBytes(MiB + MiB / 2, 1)}, {"b", noiseBytes(MiB, 2)}, {"c", noiseBytes(MiB / 2, 3)}};
    ScratchDirectory dir;
    std::string archive;
    DamageFixture() {
        EXPECT_EQ(create(dir, {"-0", "--segment-size", "1M"}, files).status, 0);
        archive = readFile(dir / "a.zrv");
    }
    // Runs `args` (the archive last, or before chosen names) on `damaged`
    // in an empty directory.
    RunResult extract(const std::string& damaged, const std::vector<std::string>& chosen, ScratchDirectory& out) {
        writeFile(dir / "d.zrv", damaged);
        std::vector<std::string> args = {dir / "d.zrv"};
        args.insert(args.end(), chosen.begin(), chosen.end());
        return runZerva(out.path(), args);
    }
    size_t memberStart(size_t k) const {
        size_t at = archive.find('\x1a') + 1;
        const std::vector<std::string> members = membersOf(archive);
        for (size_t i = 0; i < k; ++i) at += members[i].size();
        return at;
    }
};

TEST(SegmentedArchive, ADamagedMemberCostsOnlyTheFilesWithAPartInIt) {
    DamageFixture fixture;
    const std::vector<std::string> members = membersOf(fixture.archive);
    ASSERT_EQ(members.size(), 3u);
    // A byte of b's second part, in the third member: that member is not
    // the one its index names, so b and c, which have parts there, cannot
    // be restored; a, in the first two, still comes out.
    std::string damaged = fixture.archive;
    damaged[fixture.memberStart(2) + 1000] ^= 0x40;
    ScratchDirectory out;
    const RunResult r = fixture.extract(damaged, {}, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("segment 3 is damaged (its bytes are not the ones its index names)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\ta: extracted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tb: cannot be restored\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tc: cannot be restored\n"), std::string::npos) << r.out;
    EXPECT_EQ(entriesOf(out.path()), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(readFile(out / "a") == fixture.files[0].bytes);

    // A member whose file lines disagree with the container: its parts
    // cannot be restored, and it is not decoded at all.
    std::string relabelled = fixture.archive;
    const size_t line = relabelled.find("\tb\r\n", fixture.memberStart(1));
    relabelled[line + 1] = 'c';
    ScratchDirectory out2;
    const RunResult r2 = fixture.extract(relabelled, {}, out2);
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.err.find("segment 2 is damaged"), std::string::npos) << r2.err;
    EXPECT_NE(r2.err.find("\na: cannot be restored\nb: cannot be restored\n"), std::string::npos) << r2.err;
    EXPECT_NE(r2.out.find("\ta: cannot be restored\n"), std::string::npos) << r2.out;
    EXPECT_NE(r2.out.find("\tb: cannot be restored\n"), std::string::npos) << r2.out;
    EXPECT_NE(r2.out.find("\tc: extracted"), std::string::npos) << r2.out;
    EXPECT_EQ(entriesOf(out2.path()), std::vector<std::string>{"c"});

    // The listing reads every member's trailer: one that does not check
    // (its header's lines are not the ones it sealed) is said, status 1.
    const RunResult listed = runZerva(fixture.dir.path(), {"-l", "d.zrv"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_TRUE(startsWith(listed.out, "d.zrv: level 0, 3 segments of 1048576 bytes, segment 2 damaged\n"))
        << listed.out;
    EXPECT_EQ(listed.err, "Archive d.zrv: segment 2 is damaged (its checksums are missing or damaged)\n");
}

TEST(SegmentedArchive, AChosenFileNeedsOnlyTheMembersThatHoldIt) {
    DamageFixture fixture;
    // The first member, which holds only a, damaged: c comes out alone.
    std::string damaged = fixture.archive;
    damaged[fixture.memberStart(0) + 5000] ^= 1;
    ScratchDirectory out;
    const RunResult r = fixture.extract(damaged, {"c"}, out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "524288\tc: extracted  \n");
    EXPECT_TRUE(readFile(out / "c") == fixture.files[2].bytes);
}

TEST(SegmentedArchive, DamagedHeaderExtractsNothing) {
    DamageFixture fixture;
    const std::string& a = fixture.archive;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"segment count", "zerva segments -c0 4" + a.substr(20)},
        {"a size", "zerva segments -c0 3 1048576\r\n1572865" + a.substr(37)},
    };
    for (const auto& c : cases) {
        ScratchDirectory out;
        const RunResult r = fixture.extract(c.bytes, {}, out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("damaged segmented archive header"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(entriesOf(out.path()).empty()) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// Without a sound index the members are found by their own structure:
// every one whose trailer checks out is read, and the run ends with
// status 1.  A member that cannot be found costs only its files.
TEST(SegmentedArchive, ADamagedIndexLeavesTheMembersToTheirStructure) {
    DamageFixture fixture;
    const std::string& a = fixture.archive;
    const size_t indexSize = 4 + 16 * 3 + 8;
    std::string lostMember = a.substr(0, a.size() - indexSize);
    lostMember[fixture.memberStart(1) + 3] ^= 1;  // the second member's first line
    const struct {
        const char* what;
        std::string bytes;
        const char* problem;
        std::vector<std::string> extracted;
    } cases[] = {
        {"last byte cut", a.substr(0, a.size() - 1), "(index missing)", {"a", "b", "c"}},
        {"index checksum", a.substr(0, a.size() - 1) + char(a.back() ^ 1), "(index damaged)", {"a", "b", "c"}},
        {"member length", a.substr(0, a.size() - 20) + char(a[a.size() - 20] ^ 1) + a.substr(a.size() - 19),
         "(index damaged)", {"a", "b", "c"}},
        {"index cut in half", a.substr(0, a.size() - indexSize / 2), "(index missing)", {"a", "b", "c"}},
        {"index missing", a.substr(0, a.size() - indexSize), "(index missing)", {"a", "b", "c"}},
        {"index and a member's first line", lostMember, "(index missing)", {"c"}},
    };
    for (const auto& c : cases) {
        ScratchDirectory out;
        const RunResult r = fixture.extract(c.bytes, {}, out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(linesWith(r.err, "its members are found by their own structure"), 1u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(entriesOf(out.path()), c.extracted) << c.what << ": " << r.out;
        for (const StoredFile& f : fixture.files) {
            const bool kept = std::find(c.extracted.begin(), c.extracted.end(), f.name) != c.extracted.end();
            if (kept) {
                EXPECT_TRUE(readFile(out / f.name) == f.bytes) << c.what << ": " << f.name;
            } else {
                EXPECT_EQ(linesWith(r.out, "\t" + f.name + ": cannot be restored\n"), 1u) << c.what << r.out;
            }
        }
        const RunResult tested = runZerva(out.path(), {"-t", fixture.dir / "d.zrv"});
        EXPECT_EQ(tested.status, 1) << c.what;
        EXPECT_EQ(linesWith(tested.out, ": ok\n"), c.extracted.size()) << c.what << ": " << tested.out;
    }
}

TEST(SegmentedArchive, AFileInPartsIsIdenticalOnlyWhenEveryPartIs) {
    DamageFixture fixture;
    std::string changed = fixture.files[0].bytes;
    changed[MiB + 10] ^= 1;
    writeFile(fixture.dir / "a", changed);
    const RunResult r = runZerva(fixture.dir.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    // The place is the file's, not the part's.
    EXPECT_NE(r.out.find("\ta: part at 1048576: differ at 1048586: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("a: differ at 1048586: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\tb: identical"), std::string::npos) << r.out;
    writeFile(fixture.dir / "a", fixture.files[0].bytes + "x");
    const RunResult longer = runZerva(fixture.dir.path(), {"a.zrv", "a"});
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.out.find("\ta: file is longer\n"), std::string::npos) << longer.out;
    EXPECT_EQ(longer.err, "a: file is longer\n");
}

// A file in parts that cannot come out where it belongs is skipped with the
// reason, as from a single stream; nothing says the archive is damaged.
// A part that cannot be written (the file too large for the limit) says
// why on standard error, before its file's line, which says "skipped".
TEST(SegmentedArchive, APartThatCannotBeWrittenIsSaidOnce) {
    DamageFixture fixture;
    ScratchDirectory out;
    RunOptions limited;
    limited.fileSizeLimit = MiB + MiB / 4;  // a's second part, at 1 MiB, goes past it
    const RunResult r = runZerva(out.path(), {fixture.dir / "a.zrv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1572864\ta: skipped    \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("part at"), std::string::npos) << r.out;
    EXPECT_EQ(linesWith(r.err, "a: File too large\n"), 1u) << r.err;
    EXPECT_FALSE(exists(out / "a"));
}

TEST(SegmentedArchive, AFileInPartsWhoseNameIsADirectoryIsSkipped) {
    DamageFixture fixture;
    ScratchDirectory out;
    ASSERT_EQ(mkdir((out / "a").c_str(), 0755), 0);
    const RunResult r = fixture.extract(fixture.archive, {}, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\ta: skipped    \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "a: Is a directory\n");
    EXPECT_TRUE(readFile(out / "b") == fixture.files[1].bytes);
}

// Without a usable TMPDIR only the files that need a scratch file (the
// text transform's) are skipped, with the system error; the others are
// extracted or tested, their lines in order.
TEST(SegmentedArchive, AMissingTemporaryDirectoryCostsOnlyTheFilesThatNeedAScratchFile) {
    ScratchDirectory dir;
    const std::vector<StoredFile> files = {{"w.txt", wordText(30000)}, {"n.dat", noiseBytes(MiB + MiB / 2, 4)}};
    ASSERT_EQ(create(dir, {"-0", "--segment-size", "1M"}, files).status, 0);
    const std::string missing = dir / "no-such-directory";
    const std::string scratchError = "scratch file in " + missing + ": No such file or directory\n";
    setenv("TMPDIR", missing.c_str(), 1);
    ScratchDirectory out;
    const RunResult extracted = runZerva(out.path(), {dir / "a.zrv"});
    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"});
    unsetenv("TMPDIR");
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, scratchError);
    EXPECT_EQ(extracted.out.find("30000\tw.txt: skipped    \n1572864\tn.dat: extracted  \n"), 0u) << extracted.out;
    EXPECT_EQ(entriesOf(out.path()), std::vector<std::string>{"n.dat"});
    EXPECT_TRUE(readFile(out / "n.dat") == files[1].bytes);
    EXPECT_EQ(tested.status, 1);
    EXPECT_EQ(tested.err, scratchError);
    EXPECT_NE(tested.out.find("\tn.dat: ok\n"), std::string::npos) << tested.out;
}

// A directory given by name is walked as for a single stream: its files
// (one of them split between members) come back with their modes and
// times, and its empty directory and its link through the first member's
// trailer.
void makeTree(const ScratchDirectory& dir) {
    ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "tree/empty").c_str(), 0700), 0);
    writeFile(dir / "tree/big.dat", noiseBytes(MiB + MiB / 2, 9));
    writeFile(dir / "tree/run.sh", "#!/bin/sh\necho hi\n");
    ASSERT_EQ(chmod((dir / "tree/run.sh").c_str(), 0755), 0);
    ASSERT_EQ(symlink("run.sh", (dir / "tree/link").c_str()), 0);
    const timespec times[2] = {{1600000000, 5}, {1600000000, 5}};
    for (const char* name : {"tree/big.dat", "tree/run.sh", "tree/empty"})
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
    const RunResult made = runZerva(dir.path(), {"-0", "--segment-size", "1M", "a.zrv", "tree"});
    ASSERT_EQ(made.status, 0) << made.err;
}

void expectEntriesOfTree(const ScratchDirectory& out) {
    struct stat info;
    ASSERT_EQ(stat((out / "tree/empty").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
    char target[64] = {};
    EXPECT_EQ(readlink((out / "tree/link").c_str(), target, sizeof target - 1), 6);
    EXPECT_STREQ(target, "run.sh");
}

TEST(SegmentedArchive, ATreeComesBackWhole) {
    ScratchDirectory dir;
    makeTree(dir);
    ScratchDirectory out;
    const RunResult r = runZerva(out.path(), {dir / "a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(readFile(out / "tree/big.dat") == readFile(dir / "tree/big.dat"));
    struct stat info;
    ASSERT_EQ(stat((out / "tree/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((out / "tree/big.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 5);
    expectEntriesOfTree(out);
}

// The directory and link entries travel in the last member's trailer too:
// a damaged first member costs its files, not the tree's modes, times and
// links.
TEST(SegmentedArchive, ADamagedFirstMemberLeavesTheEntriesToTheLast) {
    ScratchDirectory dir;
    makeTree(dir);
    std::string damaged = readFile(dir / "a.zrv");
    const size_t firstMember = damaged.find('\x1a') + 1;
    const size_t firstBody = damaged.find('\x1a', firstMember) + 1;
    damaged[firstBody + 100] ^= 0x20;
    writeFile(dir / "d.zrv", damaged);
    ScratchDirectory out;
    const RunResult r = runZerva(out.path(), {dir / "d.zrv"});
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    EXPECT_NE(r.err.find("segment 1 is damaged"), std::string::npos) << r.err;
    expectEntriesOfTree(out);
}

// A file that shrinks while it is stored, one segment at a time, cut in
// its second segment: every member is still an archive that decodes, the
// missing bytes padded with bytes 255 as a single stream pads them; every
// part carries the flag, and the run says it once.
//   A text file, cut while its first member is coded: its first member's
//   coded bytes show once its part has been read (and read back), and a
//   later part gets no bytes at all.
//   Zeros, some incompressible data and zeros again, cut once the second member's
//   coded bytes outgrow the first member (stored as they are, the bytes
//   are read as they are coded): the first part was read whole, and its
//   member appended, before the file changed; it is marked all the same.
// A file of each kind above: its name and bytes, the size the file in work
// reaches before the cut, and the length the file is cut to.
struct ShrinkCase {
    const char* named;  // in the case's name
    const char* name;
    std::string (*bytes)();
    off_t seenInWork;
    size_t cut;
};

std::string textOfThreeMebibytes() { return wordText(3 * MiB); }
std::string zerosAroundNoise() {
    return std::string(MiB, '\0') + noiseBytes(MiB / 4, 5) + std::string(3 * MiB / 4, '\0');
}

const ShrinkCase shrinkCases[] = {
    {"text", "g.txt", textOfThreeMebibytes, 16384, MiB + MiB / 2},
    {"zeros_around_noise", "g.dat", zerosAroundNoise, 65536, MiB + MiB / 2},
};

class ShrinkingFile : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingFile, GivesWholeMembersEachMarked) {
    const ShrinkCase& c = GetParam();
    const std::string bytes = c.bytes();
    const size_t cut = c.cut;
    const std::string name = c.name;
    ScratchDirectory dir;
    writeFile(dir / name, bytes);
    Child run(dir.path(), {"-1", "--segment-size", "1M", "-T", "1", "a.zrv", name});
    ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), c.seenInWork)) << name << ": the coding never showed";
    ASSERT_EQ(truncate((dir / name).c_str(), off_t(cut)), 0);
    const RunResult made = run.finish();
    EXPECT_EQ(made.status, 1) << name;
    EXPECT_EQ(made.err, name + ": changed while it was stored\n");
    EXPECT_EQ(linesWith(made.out, name + ": -> "), 1u) << made.out;

    const std::vector<std::string> members = membersOf(readFile(dir / "a.zrv"));
    ASSERT_EQ(members.size(), bytes.size() / MiB) << name;
    const std::string said = name + ": changed while it was stored: this may not be any version of the file\n";
    ScratchDirectory alone;
    std::vector<std::unique_ptr<Child>> tests;  // each member tested on its own, all at once
    for (size_t k = 0; k < members.size(); ++k) {
        const std::string member = "m" + std::to_string(k) + ".zrv";
        writeFile(alone / member, members[k]);
        tests.push_back(std::make_unique<Child>(alone.path(), std::vector<std::string>{"-t", member}));
    }
    for (size_t k = 0; k < members.size(); ++k) {
        const RunResult r = tests[k]->finish();
        EXPECT_EQ(r.status, 1) << name << " member " << k;
        EXPECT_EQ(r.out.find("1048576\t" + said), 0u) << name << " member " << k << ": " << r.out;
        EXPECT_EQ(r.err, said) << name << " member " << k;
    }
    // It comes out as stored, with the word, as from a single stream.
    ScratchDirectory out;
    const RunResult extracted = runZerva(out.path(), {dir / "a.zrv"});
    EXPECT_EQ(extracted.status, 1) << name;
    EXPECT_EQ(extracted.err, said) << name;
    EXPECT_EQ(linesWith(extracted.out, name + ": extracted, but changed while it was stored"), 1u) << extracted.out;
    EXPECT_TRUE(readFile(out / name) == bytes.substr(0, cut) + std::string(bytes.size() - cut, '\xff'))
        << name << " comes out as stored";
}

INSTANTIATE_TEST_SUITE_P(SegmentedArchive, ShrinkingFile, ::testing::ValuesIn(shrinkCases),
                         [](const ::testing::TestParamInfo<ShrinkCase>& test) {
                             return std::string(test.param.named);
                         });

// A file that cannot be opened when its member's turn comes (one member at
// a time, the file last) costs only itself, as in a single stream: every
// part of it is padding, flagged, said once; the archive is kept with
// status 1, and no way of reading it makes a file of it or calls it good.
TEST(SegmentedArchive, AFileThatVanishesBeforeItsMemberCostsOnlyItself) {
    const struct {
        const char* what;
        size_t size;  // of late.txt: within the last member, or across the last two
        bool fifo;    // replaced by a named pipe instead of removed
        const char* cause;
    } cases[] = {
        {"whole, removed", 5000, false, "No such file or directory"},
        {"in two parts, a named pipe", MiB + MiB / 2, true, "not a regular file"},
    };
    for (const auto& c : cases) {
        ScratchDirectory dir;
        const std::string big = wordText(3 * MiB);
        writeFile(dir / "big.txt", big);
        writeFile(dir / "late.txt", wordText(c.size, 7));
        Child run(dir.path(), {"-1", "--segment-size", "1M", "-T", "1", "a.zrv", "big.txt", "late.txt"});
        ASSERT_TRUE(waitForFileInWork(run.pid(), dir.path(), 1)) << c.what << ": the archive in work never showed";
        ASSERT_EQ(unlink((dir / "late.txt").c_str()), 0);
        if (c.fifo) {
            ASSERT_EQ(mkfifo((dir / "late.txt").c_str(), 0600), 0);
        }
        const RunResult made = run.finish();
        EXPECT_EQ(made.status, 1) << c.what;
        EXPECT_EQ(made.err, std::string("late.txt: vanished while it was stored (") + c.cause + ")\n") << c.what;
        EXPECT_EQ(linesWith(made.out, "\tlate.txt: -> "), 1u) << c.what << ": " << made.out;
        ASSERT_TRUE(exists(dir / "a.zrv")) << c.what << ": the archive is kept";

        const std::string said = "late.txt: vanished while it was stored";
        for (const char* action : {"-x", "-t"}) {
            ScratchDirectory target;
            const RunResult r = runZerva(target.path(), {action, dir / "a.zrv"});
            EXPECT_EQ(r.status, 1) << c.what << " " << action;
            EXPECT_EQ(linesWith(r.out, "\t" + said + "\n"), 1u) << c.what << " " << action << ": " << r.out;
            EXPECT_EQ(r.err, said + "\n") << c.what << " " << action;
            EXPECT_EQ(r.out.find("late.txt: extracted"), std::string::npos) << c.what;
            if (std::string(action) == "-x") {
                EXPECT_TRUE(readFile(target / "big.txt") == big) << c.what;
                EXPECT_EQ(entriesOf(target.path()), std::vector<std::string>{"big.txt"}) << c.what;
            }
        }
    }
}

// Reading: members whose tables cannot be had (too little address space)
// cost their own files, whose lines give the failure as the reason, never
// damage.
TEST(SegmentedArchive, MembersWithoutMemoryCostTheirFilesAndSaySo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    ScratchDirectory dir;
    const RunResult stored = create(dir, {"-2", "--segment-size", "1M"}, {{"a.txt", wordText(MiB / 2)},
                                                                          {"b.txt", wordText(MiB)}});
    ASSERT_EQ(stored.status, 0) << stored.err;
    RunOptions tooLittle;
    tooLittle.addressSpaceLimit = rlim_t(40) << 20;  // a member at level 2 takes 53 MiB
    const std::vector<std::string> readings[] = {{"-t", "-T", "1", dir / "a.zrv"}, {"-T", "1", dir / "a.zrv"}};
    for (const std::vector<std::string>& reading : readings) {
        const std::string& action = reading[0];
        ScratchDirectory out;
        const RunResult r = runZerva(out.path(), reading, tooLittle);
        EXPECT_EQ(r.status, 1) << action;
        EXPECT_EQ(r.err, "segment 1: out of memory\nsegment 2: out of memory\n") << action;
        EXPECT_EQ(linesWith(r.out, "a.txt: not restored: segment 1: out of memory\n"), 1u) << action << r.out;
        EXPECT_EQ(linesWith(r.out, "b.txt: not restored: segment 1: out of memory\n"), 1u) << action << r.out;
        EXPECT_EQ(r.out.find("cannot be restored"), std::string::npos) << action;
        EXPECT_EQ(entriesOf(out.path()), std::vector<std::string>{}) << action;
    }
#endif
}

// A name given is checked alike for both kinds of archive: the same words
// on standard error, the same status.
TEST(SegmentedArchive, NamesGivenAreCheckedAsForASingleStream) {
    const std::vector<std::string> cases[] = {
        {"d.txt", "d.txt"},
        {"d.txt", ""},
        {"d.txt", "missing"},
        {"d.txt", "line\nfeed"},
    };
    for (const auto& names : cases) {
        ScratchDirectory dir;
        writeFile(dir / "d.txt", wordText(3000));
        std::vector<std::string> single = {"-0", "s.zrv"}, segmented = {"-0", "--segment-size", "1M", "m.zrv"};
        single.insert(single.end(), names.begin(), names.end());
        segmented.insert(segmented.end(), names.begin(), names.end());
        const RunResult expected = runZerva(dir.path(), single);
        const RunResult r = runZerva(dir.path(), segmented);
        EXPECT_EQ(r.err, expected.err) << "[" << names.back() << "]";
        EXPECT_EQ(r.status, expected.status) << "[" << names.back() << "]";
    }
}

// Tested or extracted with names chosen, the summary counts the chosen
// files against all the archive stores, as a single stream's does.
TEST(SegmentedArchive, SummaryCountsTheChosenFiles) {
    ScratchDirectory dir;
    const std::vector<StoredFile> files = mixedFiles();
    ASSERT_EQ(create(dir, {"-0", "--segment-size", "1M", "-T", "2"}, files).status, 0);
    size_t stored = 0;
    for (const StoredFile& f : files) stored += f.bytes.size();
    const std::string ofStored = " (chosen of " + std::to_string(stored) + " bytes)";
    const size_t words = files[0].bytes.size(), prog = files[1].bytes.size(), noise = files[2].bytes.size();
    struct Case {
        std::vector<std::string> chosen;
        size_t chosenBytes;
        int status;
    };
    const Case cases[] = {
        {{"words.txt"}, words, 0},
        {{"*.exe"}, prog, 0},
        {{"noise.dat", "words.txt"}, noise + words, 0},
        {{"missing"}, 0, 1},
    };
    for (const Case& c : cases) {
        const std::string archiveSize = std::to_string(readFile(dir / "a.zrv").size());
        const std::string expected = archiveSize + " -> " + std::to_string(c.chosenBytes) + ofStored;
        for (const bool testing : {true, false}) {
            ScratchDirectory out;
            std::vector<std::string> args = {"-C", out.path(), "a.zrv"};
            if (testing) args = {"-t", "a.zrv"};
            args.insert(args.end(), c.chosen.begin(), c.chosen.end());
            const RunResult r = runZerva(dir.path(), args);
            const std::string summary = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
            EXPECT_EQ(r.status, c.status) << c.chosen[0] << (testing ? " -t" : "") << "\n" << r.err;
            EXPECT_TRUE(startsWith(summary, expected)) << c.chosen[0] << (testing ? " -t" : "") << "\n" << r.out;
        }
    }
}

// Incompressible stretches go into members of level 0 beside the members
// of the archive's level.  Each case: its files, the options, the level of
// each member in order ("101"), and the stored-run lines of the header.
struct StoredMembersCase {
    const char* name;
    std::vector<StoredFile> files;
    std::vector<std::string> options;
    std::string memberLevels;
    size_t storedRunLines;
};

std::string levelsOfMembers(const std::string& archive) {
    std::string levels;
    for (const std::string& member : membersOf(archive)) levels += member.substr(8, 1);  // "zerva -cN"
    return levels;
}

const StoredMembersCase storedMembersCases[] = {
    {"text_noise_text_in_one_file",
     {{"t.tar", wordText(MiB) + noiseBytes(3 * MiB, 5) + wordText(MiB / 2, 9)}},
     {"-1", "--segment-size", "1M"}, "101", 1},
    {"a_tree_of_noise_at_T4",
     {{"n1.dat", noiseBytes(MiB + MiB / 2, 11)}, {"n2.dat", noiseBytes(MiB + MiB / 2, 12)},
      {"n3.dat", noiseBytes(MiB + MiB / 2, 13)}, {"empty", ""}},
     {"-1", "-T", "4"}, "0", 1},
    {"text_alone_is_cut_every_segment", {{"w.txt", wordText(2 * MiB + MiB / 2)}},
     {"-1", "--segment-size", "1M"}, "111", 0},
    {"noise_at_level_0_has_no_runs", {{"n.dat", noiseBytes(2 * MiB + MiB / 2, 14)}},
     {"-0", "--segment-size", "1M"}, "000", 0},
};

class StoredMembers : public ::testing::TestWithParam<StoredMembersCase> {};

TEST_P(StoredMembers, EveryWayOfReadingBringsTheFilesBack) {
    const StoredMembersCase& c = GetParam();
    ScratchDirectory dir;
    const RunResult made = create(dir, c.options, c.files);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string archive = readFile(dir / "a.zrv");
    EXPECT_EQ(levelsOfMembers(archive), c.memberLevels);
    const std::string header = archive.substr(0, archive.find('\x1a'));
    EXPECT_EQ(linesWith(header, "\r\nstored "), c.storedRunLines) << header.substr(0, 200);
    const size_t stored = size_t(std::count(c.memberLevels.begin(), c.memberLevels.end(), '0'));
    const bool mixed = c.storedRunLines != 0;
    const std::string storedNote = ", " + std::to_string(stored) + " of them stored (level 0)\n";
    EXPECT_EQ(made.out.find(storedNote) != std::string::npos, mixed) << made.out;

    const RunResult listed = runZerva(dir.path(), {"-l", "a.zrv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find(" (" + std::to_string(stored) + " stored, level 0), ") != std::string::npos, mixed)
        << listed.out;
    const RunResult tested = runZerva(dir.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(linesWith(tested.out, ": ok\n"), c.files.size()) << tested.out;
    ScratchDirectory out;
    const RunResult extracted = runZerva(out.path(), {dir / "a.zrv"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    for (const StoredFile& f : c.files) EXPECT_TRUE(readFile(out / f.name) == f.bytes) << f.name;
    const RunResult compared = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(linesWith(compared.out, ": identical"), c.files.size()) << compared.out;
}

INSTANTIATE_TEST_SUITE_P(SegmentedArchive, StoredMembers, ::testing::ValuesIn(storedMembersCases),
                         [](const ::testing::TestParamInfo<StoredMembersCase>& param) { return param.param.name; });

TEST(SegmentedArchive, StoredMembersDependOnlyOnTheFilesLevelAndSegmentSize) {
    const std::vector<StoredFile> files = {{"t.tar", wordText(MiB) + noiseBytes(3 * MiB, 5)}, {"w.txt", wordText(9000)}};
    ScratchDirectory one, eight;
    ASSERT_EQ(create(one, {"-1", "--segment-size", "1M", "-T", "1"}, files).status, 0);
    ASSERT_EQ(create(eight, {"-1", "--segment-size", "1M", "-T", "8"}, files).status, 0);
    const std::string archive = readFile(one / "a.zrv");
    EXPECT_TRUE(archive == readFile(eight / "a.zrv"));
    EXPECT_NE(levelsOfMembers(archive).find('0'), std::string::npos) << levelsOfMembers(archive);
}

// The archive with member k's first line saying `level` instead, its
// trailer's and the index's checksums made again: only the level is wrong.
std::string withMemberLevel(const std::string& archive, size_t k, char level) {
    const size_t headerEnd = archive.find('\x1a') + 1;
    const std::string header = archive.substr(0, headerEnd);
    std::vector<std::string> members = membersOf(archive);
    std::string& member = members[k];
    member[8] = level;
    uint64_t trailerLength = 0;
    for (int i = 7; i >= 0; --i) trailerLength = (trailerLength << 8) | uint8_t(member[member.size() - 20 + size_t(i)]);
    const size_t trailerStart = member.size() - size_t(trailerLength);
    const size_t memberHeaderEnd = member.find('\x1a') + 1;
    ContentDigest sealed;
    sealed.add(reinterpret_cast<const uint8_t*>(member.data()), memberHeaderEnd);
    sealed.add(reinterpret_cast<const uint8_t*>(member.data() + trailerStart), member.size() - 8 - trailerStart);
    for (size_t i = 0; i < 8; ++i) member[member.size() - 8 + i] = char(uint8_t(sealed.value() >> (8 * i)));
    std::string rebuilt = header;
    std::vector<IndexedMember> indexed;
    for (const std::string& bytes : members) {
        ContentDigest digest;
        digest.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        indexed.push_back({bytes.size(), digest.value()});
        rebuilt += bytes;
    }
    return rebuilt + segmentIndexBytes(header, indexed);
}

TEST(SegmentedArchive, AMemberWhoseLevelIsNotThePlannedOneIsDamaged) {
    ScratchDirectory dir;
    const std::vector<StoredFile> files = {{"a.txt", wordText(MiB / 2)},
                                           {"n.dat", noiseBytes(2 * MiB, 5)},
                                           {"b.txt", wordText(MiB / 2, 9)}};
    ASSERT_EQ(create(dir, {"-1", "--segment-size", "1M"}, files).status, 0);
    const std::string archive = readFile(dir / "a.zrv");
    ASSERT_EQ(levelsOfMembers(archive), "10") << "the texts first, in one member";
    // clang-format off
    const struct { const char* what; size_t member; char level; const char* lost; size_t good; } cases[] = {
        {"stored member saying the container's level", 1, '1', "n.dat", 2},
        {"stored member saying another level", 1, '5', "n.dat", 2},
        {"member to model saying level 0", 0, '0', "a.txt", 1},
        {"member to model saying another level", 0, '2', "b.txt", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        ScratchDirectory out;
        writeFile(out / "c.zrv", withMemberLevel(archive, c.member, c.level));
        const RunResult r = runZerva(out.path(), {"-t", "c.zrv"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("segment " + std::to_string(c.member + 1) + " is damaged (its header is damaged)"),
                  std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("\t") + c.lost + ": cannot be restored\n"), std::string::npos)
            << c.what << ": " << r.out;
        EXPECT_EQ(linesWith(r.out, ": ok\n"), c.good) << c.what << ": " << r.out;
    }
    ScratchDirectory same;
    writeFile(same / "c.zrv", withMemberLevel(archive, 1, '0'));
    EXPECT_EQ(runZerva(same.path(), {"-t", "c.zrv"}).status, 0) << "the planned level, checksums made again";
}

}  // namespace
}  // namespace zerva
