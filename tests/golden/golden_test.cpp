// Holds the archive bytes to the golden archives of tests/golden/archives:
// each is made afresh from its inputs (with the mode and time
// tools/make_golden.sh gives them) and compared byte for byte, all but the
// owner in the metadata and the final checksum over it, and each golden
// archive is extracted in an empty directory and compared with its inputs.
// Archives of the two other kinds read exactly too: those of
// tests/golden/plain have no trailer, those of tests/golden/first-kind the
// trailer "zvc1"; their bodies are coded as those with "zvc2" are.  Set
// ZERVA_MIXER_KERNEL to run the program on one mixer kernel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "golden/golden_manifest.h"
#include "program/archive_trailer_check.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace golden;

std::string plainArchivePath(const std::string& name) { return goldenDirectory + "/plain/" + name; }
std::string firstKindArchivePath(const std::string& name) { return goldenDirectory + "/first-kind/" + name; }

// Extracts the archive bytes in an empty directory; every input must come
// out exactly.
RunResult expectExtractsToInputs(const std::string& archive, const GoldenArchive& golden) {
    ScratchDirectory work;
    writeFile(work / "a.zrv", archive);
    const RunResult r = runZerva(work.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& input : golden.inputs) {
        EXPECT_TRUE(exists(work / input)) << input << " was not extracted";
        EXPECT_TRUE(readFile(work / input) == readFile(inputPath(input))) << input << " differs after extraction";
    }
    return r;
}

class GoldenTest : public ::testing::TestWithParam<GoldenArchive> {};

TEST_P(GoldenTest, CreatingGivesTheGoldenBytes) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    std::vector<std::string> args = {"--no-extensions", "-" + golden.level, golden.name};
    ASSERT_NO_FATAL_FAILURE(placeGoldenInputs(work, golden));
    args.insert(args.end(), golden.inputs.begin(), golden.inputs.end());
    const RunResult r = runZerva(work.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = readFile(work / golden.name);
    const std::string expected = readFile(archivePath(golden.name));
    ASSERT_FALSE(expected.empty()) << archivePath(golden.name) << " is missing";
    ASSERT_EQ(made.size(), expected.size());
    // Everything but the owners (whoever runs this) and the final checksum
    // over them; the metadata must be that of the inputs.
    const size_t from = metadataStart(made), to = metadataEnd(made);
    expectEqualOutsideMetadata(made, expected, golden.name);
    expectValidTrailer(
        made, [](const std::string& name) { return readFile(inputPath(name)); }, work.path());
    expectValidTrailer(expected, [](const std::string& name) { return readFile(inputPath(name)); });
    for (size_t at = from; at < to; at += 28) {
        EXPECT_EQ(littleEndianAt(expected, at, 4), uint64_t(S_IFREG | goldenMode)) << golden.name << ": mode";
        EXPECT_EQ(littleEndianAt(expected, at + 12, 8), uint64_t(goldenTime)) << golden.name << ": time";
    }
}

TEST_P(GoldenTest, GoldenArchiveExtractsToItsInputs) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    const RunResult r = runZerva(work.path(), {archivePath(golden.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& input : golden.inputs) {
        ASSERT_TRUE(exists(work / input)) << input << " was not extracted";
        EXPECT_TRUE(readFile(work / input) == readFile(inputPath(input))) << input << " differs after extraction";
    }
}

TEST_P(GoldenTest, FirstKindArchiveExtractsCheckedAndHasTheSameBody) {
    const GoldenArchive& golden = GetParam();
    const std::string firstKind = readFile(firstKindArchivePath(golden.name));
    ASSERT_FALSE(firstKind.empty()) << firstKindArchivePath(golden.name) << " is missing";
    ASSERT_EQ(firstKind.compare(bodyEnd(firstKind), 7, "\xff\xff\xffzvc1"), 0);
    const std::string secondKind = readFile(archivePath(golden.name));
    EXPECT_TRUE(firstKind.substr(0, bodyEnd(firstKind)) == secondKind.substr(0, bodyEnd(secondKind)))
        << golden.name << ": header and body differ between the kinds";
    const RunResult r = expectExtractsToInputs(firstKind, golden);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("; the archive carries no checksums"), std::string::npos) << r.out;
    ScratchDirectory work;
    writeFile(work / "a.zrv", firstKind);
    const RunResult tested = runZerva(work.path(), {"-t", "a.zrv"});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_EQ(tested.out.find("not checked"), std::string::npos) << tested.out;
}

TEST_P(GoldenTest, PlainArchiveWithoutATrailerExtractsWithoutChecksums) {
    const GoldenArchive& golden = GetParam();
    const std::string plain = readFile(plainArchivePath(golden.name));
    ASSERT_FALSE(plain.empty()) << plainArchivePath(golden.name) << " is missing";
    ASSERT_NE(plain.compare(0, 8, "zerva -c"), 0);
    const RunResult r = expectExtractsToInputs(plain, golden);
    EXPECT_NE(r.out.find("; the archive carries no checksums\n"), std::string::npos) << r.out;
}

TEST_P(GoldenTest, PlainReaderViewOfTheGoldenArchiveExtractsExactly) {
    const GoldenArchive& golden = GetParam();
    expectExtractsToInputs(asPlainArchive(readFile(archivePath(golden.name))), golden);
}

TEST_P(GoldenTest, GoldenArchiveWithoutItsTrailerIsReportedAsTruncated) {
    const GoldenArchive& golden = GetParam();
    const std::string archive = readFile(archivePath(golden.name));
    ScratchDirectory work;
    writeFile(work / "a.zrv", archive.substr(0, bodyEnd(archive)));
    const RunResult r = runZerva(work.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    // Above level 0 the file whose data reaches the end is not kept (the
    // coder reads past it), which standard error says too.
    ASSERT_EQ(r.err.rfind(missingTrailerMessage, 0), 0u) << r.err;
    const std::string rest = r.err.substr(missingTrailerMessage.size());
    const std::string cut = ": archive is truncated\n";
    if (!rest.empty()) {
        EXPECT_EQ(rest.size() - rest.rfind(cut), cut.size()) << r.err;
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, GoldenTest, ::testing::ValuesIn(goldenManifest("archives.txt")),
                         [](const ::testing::TestParamInfo<GoldenArchive>& test) {
                             std::string name = test.param.name.substr(0, test.param.name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zerva
