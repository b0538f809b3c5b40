// Holds the archives with copy entries (first line "zerva copies -cN") to
// the golden ones of tests/golden/copies.txt: each made afresh gives the
// golden bytes but for the owners in the metadata and the final checksum,
// each golden archive extracts to its inputs, copies included, and the
// same bytes under the older first line are damage: no copy is made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "golden/golden_manifest.h"
#include "program/archive_trailer_check.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;
using namespace golden;

// An input of copies.txt: NAME=SOURCE is a copy of SOURCE under NAME.
std::string nameOf(const std::string& input) { return input.substr(0, input.find('=')); }
std::string sourceOf(const std::string& input) {
    const size_t equals = input.find('=');
    return equals == std::string::npos ? input : input.substr(equals + 1);
}

void placeInputs(const ScratchDirectory& work, const GoldenArchive& golden) {
    for (const std::string& input : golden.inputs) {
        const std::string path = work / nameOf(input);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, readFile(inputPath(sourceOf(input))));
        ASSERT_EQ(chmod(path.c_str(), goldenMode), 0);
        const timespec times[2] = {{goldenTime, 0}, {goldenTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

// The archive with every owner field of its trailer (the files' metadata
// and the copy entries') and its final checksum set to zero: what does not
// depend on who made it.
std::string withoutOwners(std::string archive) {
    const size_t files = storedNames(archive).size();
    size_t at = metadataStart(archive);
    for (size_t i = 0; i < files; ++i, at += 28) archive.replace(at + 4, 8, 8, '\0');
    const uint64_t entries = littleEndianAt(archive, at, 4);
    at += 4;
    for (uint64_t i = 0; i < entries && at + 27 <= archive.size(); ++i) {
        const char kind = archive[at];
        archive.replace(at + 5, 8, 8, '\0');
        at += 25;
        at += 2 + size_t(littleEndianAt(archive, at, 2));
        at += kind == 'c' ? 8 : 2 + size_t(littleEndianAt(archive, at, 2));
    }
    archive.replace(archive.size() - 8, 8, 8, '\0');
    return archive;
}

class CopiesGoldenTest : public ::testing::TestWithParam<GoldenArchive> {};

TEST_P(CopiesGoldenTest, CreatingGivesTheGoldenBytes) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    ASSERT_NO_FATAL_FAILURE(placeInputs(work, golden));
    std::vector<std::string> args = {"-" + golden.level, golden.name};
    for (const std::string& input : golden.inputs) args.push_back(nameOf(input));
    const RunResult r = runZerva(work.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = readFile(work / golden.name);
    const std::string expected = readFile(archivePath(golden.name));
    ASSERT_FALSE(expected.empty()) << archivePath(golden.name) << " is missing";
    EXPECT_EQ(expected.compare(0, 15, "zerva copies -c"), 0);
    ASSERT_EQ(made.size(), expected.size());
    EXPECT_TRUE(withoutOwners(made) == withoutOwners(expected)) << golden.name << " differs";
}

TEST_P(CopiesGoldenTest, GoldenArchiveExtractsToItsInputs) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    const RunResult r = runZerva(work.path(), {archivePath(golden.name)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& input : golden.inputs) {
        const std::string name = nameOf(input);
        ASSERT_TRUE(exists(work / name)) << name << " was not extracted";
        EXPECT_TRUE(readFile(work / name) == readFile(inputPath(sourceOf(input)))) << name << " differs";
        struct stat info;
        ASSERT_EQ(stat((work / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, goldenTime) << name;
    }
    const RunResult tested = runZerva(work.path(), {"-t", archivePath(golden.name)});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
}

// The older first line over the same bytes: the copy entries make the
// trailer damaged; the stored files still match their checksums, and no
// copy is made.
TEST_P(CopiesGoldenTest, UnderTheOlderFirstLineNoCopyIsMade) {
    const GoldenArchive& golden = GetParam();
    ScratchDirectory work;
    writeUnderOlderFirstLine(work, golden.name, "copies ");
    const RunResult r = runZerva(work.path(), {"a.zrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("header or trailer damaged"), std::string::npos) << r.err;
    for (const std::string& input : golden.inputs) {
        if (nameOf(input) != input) {
            EXPECT_FALSE(exists(work / nameOf(input))) << input;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, CopiesGoldenTest, ::testing::ValuesIn(goldenManifest("copies.txt")),
                         [](const ::testing::TestParamInfo<GoldenArchive>& param) {
                             std::string name = param.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace zerva
