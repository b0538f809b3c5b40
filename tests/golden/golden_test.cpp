// Holds the archive bytes to the golden archives of tests/golden/archives:
// each is made afresh from its inputs and compared byte for byte, and each
// golden archive is extracted in an empty directory and compared with its
// inputs.  The archives of tests/golden/plain were made before archives had
// a checksum trailer: they, and the golden archives as a reader of that
// format sees them, must still extract exactly.  Set ZERVA_MIXER_KERNEL to
// run the program on one mixer kernel.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "program/archive_trailer_check.h"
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
std::string plainArchivePath(const std::string& name) { return goldenDirectory + "/plain/" + name; }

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
    expectValidTrailer(made, [](const std::string& name) { return readFile(inputPath(name)); });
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

TEST_P(GoldenTest, PlainArchiveOfTheFormerFormatExtractsWithoutChecksums) {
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

INSTANTIATE_TEST_SUITE_P(Archives, GoldenTest, ::testing::ValuesIn(goldenArchives()),
                         [](const ::testing::TestParamInfo<GoldenArchive>& test) {
                             std::string name = test.param.name.substr(0, test.param.name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zerva
