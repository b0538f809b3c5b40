// Holds the inflate filter's archives (FilterType 5, first line "zerva
// inflate -cN") to the golden ones of tests/golden/inflate.txt: each made
// afresh gives the golden bytes but for the owners in the metadata and the
// final checksum, each golden archive extracts to its inputs (on the mixer
// kernel ZERVA_MIXER_KERNEL names), and the same bytes under the older
// first line are damage: the inflated file is not restored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden/golden_manifest.h"
#include "program/archive_trailer_check.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace golden;
using InflateGolden = GoldenArchive;


class InflateGoldenTest : public ::testing::TestWithParam<InflateGolden> {};

TEST_P(InflateGoldenTest, CreatingGivesTheGoldenBytes) {
    const InflateGolden& golden = GetParam();
    ScratchDirectory work;
    std::vector<std::string> args = {"-" + golden.level, golden.name};
    ASSERT_NO_FATAL_FAILURE(placeGoldenInputs(work, golden));
    args.insert(args.end(), golden.inputs.begin(), golden.inputs.end());
    const RunResult r = runZerva(work.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(inflate)"), std::string::npos) << r.out;
    const std::string made = readFile(work / golden.name);
    const std::string expected = readFile(archivePath(golden.name));
    ASSERT_FALSE(expected.empty()) << archivePath(golden.name) << " is missing";
    ASSERT_EQ(made.size(), expected.size());
    expectEqualOutsideMetadata(made, expected, golden.name);
    EXPECT_EQ(expected.compare(0, 16, "zerva inflate -c"), 0);
}

TEST_P(InflateGoldenTest, GoldenArchiveExtractsToItsInputs) {
    const InflateGolden& golden = GetParam();
    ScratchDirectory work;
    const RunResult r = runZerva(work.path(), {archivePath(golden.name)});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& input : golden.inputs) {
        ASSERT_TRUE(exists(work / input)) << input << " was not extracted";
        EXPECT_TRUE(readFile(work / input) == readFile(inputPath(input))) << input << " differs after extraction";
    }
    const RunResult tested = runZerva(work.path(), {"-t", archivePath(golden.name)});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
}

// The older first line over the same header and body: a reader takes the
// type byte 5 as damage, and the file is not restored (status 1).
TEST_P(InflateGoldenTest, UnderTheOlderFirstLineTheInflatedFileIsNotRestored) {
    const InflateGolden& golden = GetParam();
    ScratchDirectory work;
    writeUnderOlderFirstLine(work, golden.name, "inflate ");
    const RunResult r = runZerva(work.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("page.html.gz: cannot be restored"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(work / "page.html.gz"));
}

INSTANTIATE_TEST_SUITE_P(Archives, InflateGoldenTest, ::testing::ValuesIn(goldenManifest("inflate.txt")),
                         [](const ::testing::TestParamInfo<InflateGolden>& param) {
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zerva
