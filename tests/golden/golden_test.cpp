// Holds the archive bytes to the golden archives of tests/golden/archives:
// each is made afresh from its inputs and compared byte for byte, and each
// golden archive is extracted in an empty directory and compared with its
// inputs.  Set ZERVA_MIXER_KERNEL to run the program on one mixer kernel.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

const std::string goldenDirectory = std::string(ZERVA_SOURCE_DIR) + "/tests/golden";

struct GoldenArchive {
    std::string name;
    std::string level;
    std::vector<std::string> inputs;
};

std::vector<GoldenArchive> goldenArchives() {
    std::vector<GoldenArchive> list;
    std::ifstream manifest(goldenDirectory + "/archives.txt");
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        GoldenArchive archive;
        fields >> archive.name >> archive.level;
        for (std::string input; fields >> input;) archive.inputs.push_back(input);
        list.push_back(archive);
    }
    return list;
}

std::string inputPath(const std::string& name) { return goldenDirectory + "/inputs/" + name; }
std::string archivePath(const std::string& name) { return goldenDirectory + "/archives/" + name; }

class GoldenTest : public ::testing::TestWithParam<GoldenArchive> {};

TEST_P(GoldenTest, CreatingGivesTheGoldenBytes) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    std::vector<std::string> args = {"-" + golden.level, golden.name};
    for (const std::string& input : golden.inputs) {
        writeFile(work / input, readFile(inputPath(input)));
        args.push_back(input);
    }
    const RunResult r = runZerva(work.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = readFile(work / golden.name);
    const std::string expected = readFile(archivePath(golden.name));
    ASSERT_FALSE(expected.empty()) << archivePath(golden.name) << " is missing";
    EXPECT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected) << golden.name << " differs from the golden archive";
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

INSTANTIATE_TEST_SUITE_P(Archives, GoldenTest, ::testing::ValuesIn(goldenArchives()),
                         [](const ::testing::TestParamInfo<GoldenArchive>& info) {
                             std::string name = info.param.name.substr(0, info.param.name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zerva
