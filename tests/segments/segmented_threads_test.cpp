// A segmented archive made, tested and extracted through the real path in
// one process, members four at a time on the threads of the member pool:
// the files come back whole and -T 1 makes the same bytes, and the run's
// progress line, drawn into a pipe, counts the members' bytes as they go.
// Built with ZERVA_TSAN this is the ThreadSanitizer's test of the members
// on threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/name_choice.h"
#include "files/tree_walk.h"
#include "program/test_inputs.h"
#include "segments/segmented_reader.h"
#include "segments/segmented_writer.h"

namespace zerva {
namespace {

using programtest::readFile;
using programtest::ScratchDirectory;
using programtest::StoredFile;
using programtest::writeFile;

constexpr uint64_t MiB = uint64_t(1) << 20;

// Text in three members, data in two, a small text: four members, two
// files in parts.  At level 0, so that the run stays short under the
// ThreadSanitizer (the models' tables on threads are the engine test's).
std::vector<StoredFile> threadFiles() {
    return {{"words.txt", programtest::wordText(2 * MiB + MiB / 4)},
            {"noise.dat", programtest::noiseBytes(MiB + MiB / 8, 11)},
            {"small.txt", programtest::wordText(3000, 5)}};
}

// The test runs in its scratch directory, as the program runs where its
// names are: the stored names are the relative names given.
class SegmentedThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        ASSERT_EQ(pipe2(line_, O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(previous_), 0);
        close(line_[0]);
        close(line_[1]);
    }
    // What the progress line drew since the last look.
    std::string lineDrawn() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(line_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
        return bytes;
    }

    Expected<int> create(const char* archive, uint32_t atOnce, const std::vector<std::string>& names) {
        SegmentRequest request;
        request.segmentSize = MiB;
        request.atOnce = atOnce;
        request.progressLine.descriptor = line_[1];
        return createSegmentedArchive(archive, '0', walkNames(names), request);
    }

    Expected<int> read(const char* archive, SegmentedAction action, int targetDirectory) {
        std::FILE* f = std::fopen(archive, "rb");
        EXPECT_NE(f, nullptr) << archive;
        if (!f) return failureOf("%s: cannot be opened\n", archive);
        std::vector<Failure> memberFailures;
        SegmentedReading how{action, targetDirectory, 4};
        how.memberFailures = &memberFailures;
        how.progressLine.descriptor = line_[1];
        Expected<int> status = readSegmentedArchive(archive, f, NameChoice{}, how);
        for (const Failure& failure : memberFailures) ADD_FAILURE() << failure.message;
        return status;
    }

    ScratchDirectory dir_;
    char previous_[4096] = {};
    int line_[2] = {-1, -1};  // the progress line's pipe
};

TEST_F(SegmentedThreads, FourMembersAtOnceCreateTestAndExtract) {
    const std::vector<StoredFile> files = threadFiles();
    std::vector<std::string> names;
    for (const StoredFile& file : files) {
        writeFile(dir_ / file.name, file.bytes);
        names.push_back(file.name);
    }
    const Expected<int> made = create("a.zrv", 4, names);
    ASSERT_TRUE(made.ok()) << made.failure().message;
    EXPECT_EQ(made.value(), 0);
    const std::string drawn = lineDrawn();
    EXPECT_NE(drawn.find(" of 4 members running\033[K"), std::string::npos) << drawn;
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\033[K") << "not erased at the end";
    const Expected<int> madeAlone = create("one.zrv", 1, names);
    ASSERT_TRUE(madeAlone.ok()) << madeAlone.failure().message;
    EXPECT_TRUE(readFile(dir_ / "a.zrv") == readFile(dir_ / "one.zrv")) << "-T 4 and -T 1 differ";
    lineDrawn();

    const Expected<int> tested = read("a.zrv", SegmentedAction::test, AT_FDCWD);
    ASSERT_TRUE(tested.ok()) << tested.failure().message;
    EXPECT_EQ(tested.value(), 0);
    EXPECT_NE(lineDrawn().find(" of 4 members running"), std::string::npos);

    ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
    const int out = open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const Expected<int> extracted = read("a.zrv", SegmentedAction::extract, out);
    close(out);
    ASSERT_TRUE(extracted.ok()) << extracted.failure().message;
    EXPECT_EQ(extracted.value(), 0);
    for (const StoredFile& file : files) EXPECT_TRUE(readFile(dir_ / ("out/" + file.name)) == file.bytes) << file.name;
}

}  // namespace
}  // namespace zerva
