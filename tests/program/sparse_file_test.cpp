// Files with holes: a file that had holes when it was stored is marked
// (bit 2 of its trailer flags) and comes out with its zero blocks left as
// holes; a file without holes comes out in full, zero runs and all; a copy
// of a file with holes, stored once, comes out with holes too.  In a
// single stream and in a segmented archive whose member holds a part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_trailer_check.h"
#include "program/program_runner.h"

namespace zerva {
namespace {

using namespace programtest;

constexpr off_t fiveMiB = off_t(5) << 20;
constexpr off_t dataAt = off_t(3) << 20;
const std::string fourKiB(4096, 'd');

// A file of 5 MiB with 4 KiB of data at 3 MiB, the rest a hole; false when
// the file system gives it its blocks anyway (no holes there).
bool makeSparseFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ftruncate(fd, fiveMiB) == 0 &&
                         pwrite(fd, fourKiB.data(), fourKiB.size(), dataAt) == ssize_t(fourKiB.size());
    close(fd);
    struct stat info;
    return written && stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < fiveMiB / 2;
}

// Zeros around 4 KiB of data, every block written; other data than the
// sparse file's, which it would otherwise be a copy of.
std::string denseWithZeroRuns() {
    std::string bytes(size_t(fiveMiB), '\0');
    bytes.replace(size_t(dataAt), fourKiB.size(), std::string(fourKiB.size(), 'e'));
    return bytes;
}

int64_t blocksOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? int64_t(info.st_blocks) : -1;
}

// The trailer flags of each file of a single-stream archive.
std::vector<uint32_t> trailerFlags(const std::string& archive, size_t files) {
    const size_t metadata = bodyEnd(archive) + 7 + 8 * files;
    std::vector<uint32_t> flags;
    for (size_t i = 0; i < files; ++i) flags.push_back(uint32_t(littleEndianAt(archive, metadata + 28 * i + 24, 4)));
    return flags;
}

const struct SparseCase {
    const char* name;
    std::vector<std::string> options;
} sparseCases[] = {
    {"single_stream", {"-0"}},
    {"single_stream_modelled", {"-1"}},
    {"segmented_in_parts", {"-0", "--segment-size", "1M"}},
};

class SparseFiles : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseFiles, HolesComeBackAsHolesAndZeroRunsOfADenseFileStayWritten) {
    ScratchDirectory dir;
    if (!makeSparseFile(dir / "sparse.img")) GTEST_SKIP() << "the file system of " << dir.path() << " makes no holes";
    ASSERT_TRUE(makeSparseFile(dir / "copy.img"));
    writeFile(dir / "dense.img", denseWithZeroRuns());
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"a.zrv", "sparse.img", "dense.img", "copy.img"});
    const RunResult made = runZerva(dir.path(), args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("copy.img: copy of sparse.img"), std::string::npos) << made.out;
    const std::string archive = readFile(dir / "a.zrv");
    if (archive.compare(0, 14, "zerva segments") != 0) {
        EXPECT_EQ(trailerFlags(archive, 2), (std::vector<uint32_t>{4, 0})) << "bit 2 for the file with holes";
    }

    ScratchDirectory out;
    const RunResult extracted = runZerva(out.path(), {dir / "a.zrv"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_TRUE(readFile(out / "sparse.img") == readFile(dir / "sparse.img"));
    EXPECT_TRUE(readFile(out / "dense.img") == readFile(dir / "dense.img"));
    EXPECT_LE(blocksOf(out / "sparse.img") * 512, 64 * 1024) << "4 KiB of data, the rest holes";
    EXPECT_TRUE(readFile(out / "copy.img") == readFile(dir / "sparse.img"));
    EXPECT_LE(blocksOf(out / "copy.img") * 512, 64 * 1024) << "the copy of a file with holes";
    EXPECT_GE(blocksOf(out / "dense.img") * 512, fiveMiB) << "every block written";
    const RunResult compared = runZerva(dir.path(), {"a.zrv"});
    EXPECT_EQ(compared.status, 0) << compared.out;
}

INSTANTIATE_TEST_SUITE_P(Extraction, SparseFiles, ::testing::ValuesIn(sparseCases),
                         [](const ::testing::TestParamInfo<SparseCase>& param) { return param.param.name; });

}  // namespace
}  // namespace zerva
