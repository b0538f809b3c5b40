// Holds segmented archives to the golden ones of tests/golden/archives
// listed in segmented.txt: each is made afresh, one segment at a time and
// eight at once, and compared byte for byte; each extracts to its inputs;
// and each of its members is exactly the single-stream archive of that
// member's parts, coded with the choices made for the whole files.  Each
// way of making an archive and each member is a case of its own, so that
// ctest runs them side by side.  The archives of tests/golden/unbound-index,
// which end with the unbound index of earlier versions, still extract to
// their inputs, with a note.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/archive_header.h"
#include "stream/file_order.h"
#include "stream/incompressible_data.h"
#include "archive/archive_writer.h"
#include "segments/segment_options.h"
#include "format/segment_plan.h"
#include "format/segmented_header.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

const std::string goldenDirectory = std::string(ZERVA_SOURCE_DIR) + "/tests/golden";

struct GoldenInput {
    std::string name;
    std::string bytes;
};

struct SegmentedGolden {
    std::string name, level, segmentSize;
    std::vector<GoldenInput> inputs;  // in the order given on the command line
};

// An input of the manifest: NAME, or NAME=SOURCE*SIZE for SOURCE repeated
// up to SIZE bytes.
GoldenInput readInput(const std::string& field) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos) return {field, readFile(goldenDirectory + "/inputs/" + field)};
    const size_t star = field.find('*', equals);
    const std::string source = readFile(goldenDirectory + "/inputs/" + field.substr(equals + 1, star - equals - 1));
    const size_t size = std::stoul(field.substr(star + 1));
    std::string bytes;
    while (!source.empty() && bytes.size() < size) bytes += source;
    bytes.resize(size);
    return {field.substr(0, equals), bytes};
}

// NAME@COUNT=SOURCE*SIZE stands for COUNT such inputs NAME-001 to
// NAME-COUNT (three digits); any other field for one.
void readInputs(const std::string& field, std::vector<GoldenInput>& inputs) {
    const size_t at = field.find('@'), equals = field.find('=');
    if (at == std::string::npos || at > equals) {
        inputs.push_back(readInput(field));
        return;
    }
    const GoldenInput one = readInput(field.substr(0, at) + field.substr(equals));
    const int count = std::stoi(field.substr(at + 1, equals - at - 1));
    for (int i = 1; i <= count; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "-%03d", i);
        inputs.push_back({one.name + number, one.bytes});
    }
}

std::vector<SegmentedGolden> readManifest() {
    std::vector<SegmentedGolden> list;
    std::ifstream manifest(goldenDirectory + "/segmented.txt");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        SegmentedGolden golden;
        fields >> golden.name >> golden.level >> golden.segmentSize;
        for (std::string input; fields >> input;) readInputs(input, golden.inputs);
        list.push_back(golden);
    }
    return list;
}

// The manifest's archives with their inputs, read once for all the cases.
const std::vector<SegmentedGolden>& segmentedGoldens() {
    static const std::vector<SegmentedGolden> list = readManifest();
    return list;
}

std::string goldenArchive(const SegmentedGolden& golden) {
    return readFile(goldenDirectory + "/archives/" + golden.name);
}

// The inputs' mode and time, which the trailers keep (as tools/make_golden.sh
// gives them).
constexpr mode_t goldenMode = 0644;
constexpr time_t goldenTime = 1700000000;

void writeGoldenFile(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes);
    EXPECT_EQ(chmod(path.c_str(), goldenMode), 0);
    const timespec times[2] = {{goldenTime, 0}, {goldenTime, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void writeInputs(const ScratchDirectory& dir, const SegmentedGolden& golden) {
    for (const GoldenInput& input : golden.inputs) writeGoldenFile(dir / input.name, input.bytes);
}

std::vector<std::string> creationArguments(const SegmentedGolden& golden, const std::string& threads) {
    std::vector<std::string> args = {"--no-extensions", "-" + golden.level, "--segment-size", golden.segmentSize,
                                     "-T", threads, golden.name};
    for (const GoldenInput& input : golden.inputs) args.push_back(input.name);
    return args;
}

uint64_t littleEndianAt(const std::string& bytes, size_t at, int count);

// The header and the members of a segmented archive, cut by its bound
// index (each member's length and digest).
constexpr size_t boundEntrySize = 16;

size_t boundIndexStart(const std::string& archive, size_t count) { return archive.size() - (4 + boundEntrySize * count + 8); }

struct Cut {
    std::string header;
    std::vector<std::string> members;
};

// M of the first line "zerva segments [WORDS ]-cN M S" (0 when there is none).
size_t memberCountOf(const std::string& archive) {
    const size_t option = archive.find(" -c");
    if (option == std::string::npos || option > archive.find('\n')) return 0;
    return std::strtoul(&archive[option + 5], nullptr, 10);
}

// The header ends where the members, whose lengths the index gives, begin
// (a packed header's deflate stream may hold the byte 0x1A).
Cut cutArchive(const std::string& archive) {
    Cut cut;
    const size_t count = memberCountOf(archive);
    const size_t index = boundIndexStart(archive, count);
    EXPECT_EQ(archive.compare(index, 4, "zvs2"), 0);
    std::vector<size_t> lengths;
    size_t membersLength = 0;
    for (size_t k = 0; k < count; ++k) {
        lengths.push_back(size_t(littleEndianAt(archive, index + 4 + boundEntrySize * k, 8)));
        membersLength += lengths.back();
    }
    cut.header = archive.substr(0, index - membersLength);
    size_t at = cut.header.size();
    for (size_t length : lengths) {
        cut.members.push_back(archive.substr(at, length));
        at += length;
    }
    return cut;
}

bool hasStoredRuns(const Cut& cut) {
    const SegmentedHeaderReading reading = parseSegmentedHeader(cut.header);
    EXPECT_TRUE(reading.valid) << reading.problem;
    return !reading.header.stored.empty();
}

uint64_t littleEndianAt(const std::string& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// A member with the owners of its files and the final checksum over them
// set to zero: they are whoever made the archive.  The other metadata must
// be the inputs' mode and time.
std::string withoutOwners(std::string member) {
    const size_t count = size_t(littleEndianAt(member, member.size() - 12, 4));
    const size_t start = member.size() - size_t(littleEndianAt(member, member.size() - 20, 8));
    EXPECT_EQ(member.compare(start, 7, "\xff\xff\xffzvc2"), 0);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = start + 7 + 8 * count + 28 * i;
        EXPECT_EQ(littleEndianAt(member, at, 4), uint64_t(S_IFREG | goldenMode));
        EXPECT_EQ(littleEndianAt(member, at + 12, 8), uint64_t(goldenTime));
        member.replace(at + 4, 8, 8, '\0');
    }
    member.replace(member.size() - 8, 8, 8, '\0');
    return member;
}

// A golden archive (its place in segmentedGoldens) and the number of
// segments made at once (-T).
struct CreationCase {
    size_t golden;
    std::string threads;
    std::string named;  // in the case's name
};

std::vector<CreationCase> creationCases() {
    std::vector<CreationCase> cases;
    for (size_t g = 0; g < segmentedGoldens().size(); ++g) {
        cases.push_back({g, "1", "one_at_a_time"});
        cases.push_back({g, "8", "eight_at_once"});
    }
    return cases;
}

class SegmentedGoldenCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(SegmentedGoldenCreation, GivesTheGoldenBytesWithAnyNumberOfSegmentsAtOnce) {
    const SegmentedGolden& golden = segmentedGoldens()[GetParam().golden];
    const std::string& threads = GetParam().threads;
    const std::string expected = goldenArchive(golden);
    ASSERT_FALSE(expected.empty()) << golden.name << " is missing";
    ScratchDirectory work;
    writeInputs(work, golden);
    const RunResult r = runZerva(work.path(), creationArguments(golden, threads));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = readFile(work / golden.name);
    ASSERT_EQ(made.size(), expected.size()) << "-T " << threads;
    // Byte for byte, but for the owners, which are whoever runs this.
    const Cut madeCut = cutArchive(made), expectedCut = cutArchive(expected);
    EXPECT_TRUE(madeCut.header == expectedCut.header) << golden.name << ": the header differs";
    ASSERT_EQ(madeCut.members.size(), expectedCut.members.size());
    for (size_t k = 0; k < madeCut.members.size(); ++k)
        EXPECT_TRUE(withoutOwners(madeCut.members[k]) == withoutOwners(expectedCut.members[k]))
            << golden.name << " made with -T " << threads << ": member " << k + 1 << " differs";
    // The index holds the members' digests, owners and all: whole only
    // when the owners are the golden ones.
    const size_t index = boundIndexStart(made, madeCut.members.size());
    if (geteuid() == 0) {
        EXPECT_TRUE(made.substr(index) == expected.substr(index)) << golden.name << ": the index differs";
        EXPECT_TRUE(made == expected) << golden.name << " made with -T " << threads;
    }
}

class SegmentedGoldenTest : public ::testing::TestWithParam<SegmentedGolden> {};

TEST_P(SegmentedGoldenTest, GoldenArchiveExtractsToItsInputs) {
    const SegmentedGolden& golden = GetParam();
    ScratchDirectory work;
    const RunResult r = runZerva(work.path(), {"-T", "3", goldenDirectory + "/archives/" + golden.name});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const GoldenInput& input : golden.inputs)
        EXPECT_TRUE(readFile(work / input.name) == input.bytes) << input.name << " differs after extraction";
    EXPECT_EQ(entriesOf(work.path()).size(), golden.inputs.size());
}

TEST_P(SegmentedGoldenTest, ArchiveWithTheUnboundIndexExtractsToItsInputsWithANote) {
    const SegmentedGolden& golden = GetParam();
    const Cut cut = cutArchive(goldenArchive(golden));
    if (hasStoredRuns(cut) || parseSegmentedHeader(cut.header).packed)
        GTEST_SKIP() << "stored runs and packed headers came after the unbound index: no writer made both";
    const std::string path = goldenDirectory + "/unbound-index/" + golden.name;
    const std::string unbound = readFile(path);
    ASSERT_FALSE(unbound.empty()) << path << " is missing";
    const size_t count = cutArchive(goldenArchive(golden)).members.size();
    ASSERT_EQ(unbound.compare(unbound.size() - (4 + 8 * count + 8), 4, "zvs1"), 0);
    ScratchDirectory work;
    const RunResult r = runZerva(work.path(), {"-T", "3", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("an index of an earlier kind: its members are not bound to their places"), std::string::npos)
        << r.err;
    for (const GoldenInput& input : golden.inputs)
        EXPECT_TRUE(readFile(work / input.name) == input.bytes) << input.name << " differs after extraction";
    const RunResult listed = runZerva(work.path(), {"-l", path});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.substr(0, listed.out.find('\n')).find("members not bound"), std::string::npos) << listed.out;
}

// The single-stream writer, in this process, on the parts of one member cut
// out into files under their stored names, each coded with the choice made
// for its whole file.
std::string singleStreamArchiveOf(const std::string& directory, char level, const std::vector<GoldenInput>& parts,
                                  const std::vector<FilterChoice>& choices) {
    std::string header = firstLineBytes(level);
    for (const GoldenInput& part : parts) header += std::to_string(part.bytes.size()) + "\t" + part.name + "\r\n";
    header += char(headerEndByte);
    ArchiveHeader read;
    std::FILE* bytes = fmemopen(&header[0], header.size(), "rb");
    EXPECT_EQ(readArchiveHeader(bytes, read), HeaderReading::complete);
    std::fclose(bytes);
    const std::string path = directory + "/single.zrv";
    writeFile(path, header);
    // In a process of its own (a failed pass ends its run), which starts
    // from this one's state after the examination, as a member starts from
    // the coordinator's.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::FILE* archive = std::fopen(path.c_str(), "r+b");
        if (!archive || std::fseek(archive, 0, SEEK_END) != 0 || chdir(directory.c_str()) != 0) _exit(2);
        const Expected<int> status = runCreatingPass("single.zrv", {archive, read, choices, {}, true, {}}, nullptr);
        std::fflush(stdout);
        _exit(status.ok() ? *status : 3);
    }
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return readFile(path);
}

// A golden archive (its place in segmentedGoldens) and one of its members
// (counted from 0).
struct MemberCase {
    size_t golden;
    size_t member;
};

// One case for each member the golden archive's header counts; one for a
// missing archive, which then fails.
std::vector<MemberCase> memberCases() {
    std::vector<MemberCase> cases;
    for (size_t g = 0; g < segmentedGoldens().size(); ++g) {
        const size_t count = memberCountOf(goldenArchive(segmentedGoldens()[g]));
        for (size_t k = 0; k < std::max<size_t>(count, 1); ++k) cases.push_back({g, k});
    }
    return cases;
}

class SegmentedGoldenMember : public ::testing::TestWithParam<MemberCase> {};

TEST_P(SegmentedGoldenMember, IsTheSingleStreamArchiveOfItsParts) {
    const SegmentedGolden& golden = segmentedGoldens()[GetParam().golden];
    const size_t k = GetParam().member;
    const std::string archive = goldenArchive(golden);
    ASSERT_FALSE(archive.empty()) << golden.name << " is missing";
    const Cut cut = cutArchive(archive);
    // The whole files in storage order, with their choices, as a run makes them.
    ScratchDirectory whole;
    writeInputs(whole, golden);
    std::vector<std::string> names;
    for (const GoldenInput& input : golden.inputs) names.push_back(input.name);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(whole.path().c_str()), 0);
    const std::vector<PlannedFile> planned = planStorage(names, [](const std::string&) { return true; });
    ASSERT_EQ(chdir(previous), 0);
    std::vector<uint64_t> sizes;
    for (const PlannedFile& file : planned) sizes.push_back(readFile(whole / file.name).size());
    // The incompressible blocks of every file the inflate filter does not
    // take make the stored runs, as the writer finds them.
    const int level = std::stoi(golden.level);
    std::vector<std::vector<bool>> blocks;
    for (size_t i = 0; i < planned.size(); ++i) {
        blocks.emplace_back();
        if (level == 0 || planned[i].choice.filterType == filterDeflate) continue;
        const int fd = open((whole / planned[i].name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << planned[i].name;
        blocks.back() = incompressibleBlocks(fd, sizes[i]);
        close(fd);
    }
    const std::vector<StoredRun> stored = storedRunsOf(sizes, blocks);
    EXPECT_EQ(hasStoredRuns(cut), !stored.empty()) << golden.name;
    const std::vector<MemberPlan> members =
        planMembers(sizes, stored, level, parseSegmentSize(golden.segmentSize.c_str()));
    ASSERT_EQ(members.size(), cut.members.size());
    ASSERT_LT(k, members.size());

    ScratchDirectory partsDirectory;
    std::vector<GoldenInput> parts;
    std::vector<FilterChoice> choices;
    for (const SegmentPart& part : members[k].parts) {
        const std::string bytes = readFile(whole / planned[part.file].name).substr(part.offset, part.length);
        writeGoldenFile(partsDirectory / planned[part.file].name, bytes);
        parts.push_back({planned[part.file].name, bytes});
        // A member of level 0 in an archive of another stores its parts as they are.
        choices.push_back(members[k].level == level ? planned[part.file].choice : FilterChoice());
    }
    const std::string single =
        singleStreamArchiveOf(partsDirectory.path(), char('0' + members[k].level), parts, choices);
    EXPECT_TRUE(withoutOwners(single) == withoutOwners(cut.members[k]))
        << "member " << k + 1 << " of " << golden.name << " (" << cut.members[k].size() << " bytes, the single stream "
        << single.size() << ")";
}

// "segments-4.zrv" as "segments_4".
std::string caseName(const SegmentedGolden& golden) {
    std::string name = golden.name.substr(0, golden.name.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Archives, SegmentedGoldenTest, ::testing::ValuesIn(segmentedGoldens()),
                         [](const ::testing::TestParamInfo<SegmentedGolden>& test) { return caseName(test.param); });
INSTANTIATE_TEST_SUITE_P(Archives, SegmentedGoldenCreation, ::testing::ValuesIn(creationCases()),
                         [](const ::testing::TestParamInfo<CreationCase>& test) {
                             return caseName(segmentedGoldens()[test.param.golden]) + "_" + test.param.named;
                         });
INSTANTIATE_TEST_SUITE_P(Archives, SegmentedGoldenMember, ::testing::ValuesIn(memberCases()),
                         [](const ::testing::TestParamInfo<MemberCase>& test) {
                             return caseName(segmentedGoldens()[test.param.golden]) + "_member_" +
                                    std::to_string(test.param.member + 1);
                         });

}  // namespace
}  // namespace zerva
